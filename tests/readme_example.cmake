# The C example of the README is compiled from the README itself and run, so the
# two cannot drift apart.
file(READ ${PROJECT_SOURCE_DIR}/README.md zel_readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
string(REGEX MATCH "<!-- example:begin -->\n```c\n(.*)\n```\n<!-- example:end -->" zel_match
       "${zel_readme}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "README.md has no C example between the example markers")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_example.c "${CMAKE_MATCH_1}\n")
add_executable(readme_example ${CMAKE_CURRENT_BINARY_DIR}/readme_example.c)
target_link_libraries(readme_example PRIVATE zelprotobuf)
set_target_properties(readme_example PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
zel_warnings(readme_example)
add_test(NAME readme_example COMMAND readme_example)
set_tests_properties(readme_example PROPERTIES
  PASS_REGULAR_EXPRESSION "entering message 0\nentering message 4\nfield 1 = 150, field 3.2 = \"hello\"")

# So is the example of the header's helpers: a signed, a float and a packed field.
string(REGEX MATCH "<!-- helpers:begin -->\n```c\n(.*)\n```\n<!-- helpers:end -->" zel_match
       "${zel_readme}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "README.md has no C example between the helpers markers")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_helpers.c "${CMAKE_MATCH_1}\n")
add_executable(readme_helpers ${CMAKE_CURRENT_BINARY_DIR}/readme_helpers.c)
target_link_libraries(readme_helpers PRIVATE zelprotobuf)
set_target_properties(readme_helpers PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
zel_warnings(readme_helpers)
add_test(NAME readme_helpers COMMAND readme_helpers)
set_tests_properties(readme_helpers PROPERTIES
  PASS_REGULAR_EXPRESSION "^-350, 81.50, 4 values, the last 130\n$")

# The quick start's two commands, which .ci/run runs, stand between their markers.
add_test(NAME readme_quickstart
         COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/check_readme_quickstart.cmake)
