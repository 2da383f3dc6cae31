# The quick start's dump of report.pb in the README is what zelpb prints for it.
#   cmake -DZELPB=<zelpb> -DEMULATOR=<command or empty> -DREADME=<README.md>
#         -DSAMPLE=<report.pb> -P check_readme_sample.cmake
separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${ZELPB} dump ${SAMPLE}
  OUTPUT_VARIABLE printed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zelpb dump ${SAMPLE} failed (${rc})")
endif()
file(READ ${README} readme)
if(NOT readme MATCHES "<!-- sample:begin -->\n```\n(.*)```\n<!-- sample:end -->")
  message(FATAL_ERROR "${README} has no sample between the sample markers")
endif()
if(NOT printed STREQUAL CMAKE_MATCH_1)
  message(FATAL_ERROR "zelpb prints\n${printed}\nthe README shows\n${CMAKE_MATCH_1}")
endif()
