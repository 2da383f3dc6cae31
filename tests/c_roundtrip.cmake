# A C caller encodes, decodes and reads back a message of every field kind, then
# meets each allocation failure in turn: the C programs are what a build without a
# C++ runtime runs, so this one covers the whole road there.
add_executable(c_roundtrip_check ${CMAKE_CURRENT_SOURCE_DIR}/c_roundtrip_check.c)
target_link_libraries(c_roundtrip_check PRIVATE zelprotobuf zelplatform)
zel_warnings(c_roundtrip_check)
add_test(NAME c_roundtrip_check COMMAND c_roundtrip_check)
