# The client's session with the message server: connect (direct or through a proxy), login,
# keep-alive, logout and reconnect, and the login and settings dialog models.
add_library(orvane_session STATIC
  proxy_connect.cpp
)
target_include_directories(orvane_session PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvane_session PUBLIC orvane_protocol lumafon_platform)
target_sources(orvane_session PRIVATE clock_timers.cpp login_dialog.cpp session.cpp settings_dialog.cpp system_worker.cpp)
target_link_libraries(orvane_session PUBLIC orvane_core orvane_contacts orvane_records)
