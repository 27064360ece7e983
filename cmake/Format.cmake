# `cmake --build --preset default --target format` formats every C and C++ file of the tree with the
# repository's .clang-format; `format-check` only reports files that differ.
find_program(CLANG_FORMAT_PROGRAM clang-format)
if(NOT CLANG_FORMAT_PROGRAM)
  return()
endif()
set(format_globs)
foreach(area platform protocol client terminal updater services assets include tests)
  foreach(ext c cpp h)
    list(APPEND format_globs ${CMAKE_SOURCE_DIR}/${area}/*.${ext})
  endforeach()
endforeach()
file(GLOB_RECURSE format_sources CONFIGURE_DEPENDS ${format_globs})
add_custom_target(format
  COMMAND ${CLANG_FORMAT_PROGRAM} -i ${format_sources}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Formatting the sources with .clang-format"
  VERBATIM)
add_custom_target(format-check
  COMMAND ${CLANG_FORMAT_PROGRAM} --dry-run --Werror ${format_sources}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Checking the sources against .clang-format"
  VERBATIM)
