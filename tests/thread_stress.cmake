# The allocator under threads that take and release each other's blocks, with a
# monitor reading the live count: a C program, so that every build runs it, the one
# against the target's own C library too. It runs for the milliseconds given.
add_executable(thread_stress ${CMAKE_CURRENT_SOURCE_DIR}/thread_stress.c)
target_link_libraries(thread_stress PRIVATE zelprotobuf zelplatform Threads::Threads)
zel_warnings(thread_stress)
add_test(NAME thread_stress COMMAND thread_stress 2000)
