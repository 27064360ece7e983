lumafon_add_test(NAME peer_link_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/client/core/peer/peer_link_test.cpp
  LIBS orvane_peer
  LABELS integration)
