# The peer links: the UDP socket with its SOCKS5 relay and TMySocket with its datagram handler.
add_library(orvane_peer STATIC
  ${CMAKE_SOURCE_DIR}/client/core/hxUdp/hx_udp_socket.cpp
  ${CMAKE_SOURCE_DIR}/client/core/peer_link.cpp
)
target_include_directories(orvane_peer PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvane_peer PUBLIC orvane_core orvane_records orvane_protocol lumafon_platform)
