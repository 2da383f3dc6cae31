# The warning set every target of the project is built with.
function(zel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wsign-conversion -pedantic)
  if(ZELPROTOBUF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # On ARM, GCC notes every function that takes a std:: type of 8-byte alignment by
  # value (a vector iterator or an initializer_list of records with 64-bit members),
  # as GCC 7.1 changed how those are passed. Only code built by an older compiler on
  # the other side of such a call could tell; every C++ function of ours is called
  # from code this compiler builds in the same program, and the library's boundary
  # is its C interface, so the notes are noise.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-psabi>)
  endif()
endfunction()
