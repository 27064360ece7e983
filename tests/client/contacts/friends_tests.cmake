# Tests of the friend, profile and group models (library orvane_friends).
lumafon_add_test(NAME friends_test
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/client/contacts/friend_search_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/client/contacts/friend_groups_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/client/contacts/user_details_test.cpp
  LIBS orvane_friends
  LABELS unit)
