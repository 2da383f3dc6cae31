# The public headers serve C callers: a strict C99 program drives the encoder through
# them and checks the bytes, on the host and, in the cross build, under the emulator.
add_executable(c_header_check ${CMAKE_CURRENT_SOURCE_DIR}/c_header_check.c)
target_link_libraries(c_header_check PRIVATE zelprotobuf zelplatform)
set_target_properties(c_header_check PROPERTIES
  C_STANDARD 99
  C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF)
zel_warnings(c_header_check)
# C_STANDARD 99 without extensions gives -std=c99; the warnings are fatal here in
# every build, as a C caller may build that way.
target_compile_options(c_header_check PRIVATE -pedantic -Wall -Wextra -Werror)
add_test(NAME c_header_check COMMAND c_header_check)
