# The warning set every target of the project is built with.
function(zel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wsign-conversion -pedantic)
  if(ZELPROTOBUF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
