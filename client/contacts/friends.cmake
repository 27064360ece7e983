# Friend search and requests, user details with photos, remarks and groups: models without
# windows. Included from the conversations folder, whose chat windows hold peer details.
add_library(orvane_friends STATIC
  ${CMAKE_SOURCE_DIR}/client/contacts/friend_groups.cpp
  ${CMAKE_SOURCE_DIR}/client/contacts/friend_requests.cpp
  ${CMAKE_SOURCE_DIR}/client/contacts/friend_search.cpp
  ${CMAKE_SOURCE_DIR}/client/contacts/friend_texts.cpp
  ${CMAKE_SOURCE_DIR}/client/contacts/profile_photo.cpp
  ${CMAKE_SOURCE_DIR}/client/contacts/user_details.cpp
)
target_include_directories(orvane_friends PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvane_friends PUBLIC orvane_conversations orvane_contacts orvane_records orvane_protocol lumafon_platform
  PRIVATE JPEG::JPEG)
