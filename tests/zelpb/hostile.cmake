# Inputs no program wrote on purpose: every truncation of messages protoc wrote, bytes
# from a pseudo-random generator, long runs of 00 and ff, nesting deeper than the
# encoder goes, a line of a megabyte. Each dump ends with status 0 and gives back its
# bytes through encode, or with status 1, one line on standard error, and output that
# encode still reads.
#
# MESSAGES  the messages whose truncations are tried, separated by |
# SCHEMAS   optional: the schema tests' directory, whose messages are tried with their
#           schema too, and random bytes with a schema and with pinned readings
# WORK      a directory for the inputs and outputs
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")

# zelpb_try(<name> <hex digits> [<dump argument>...])
function(zelpb_try name hex)
  set(input ${WORK}/${name}.hex)
  file(WRITE ${input} "${hex}")
  set(dump_args ${ARGN})
  zelpb_run(dump STDOUT ${WORK}/${name}.txt ARGS dump --hex ${dump_args} ${input})
  zelpb_encode_args("${dump_args}" encode_args)
  list(PREPEND encode_args encode --hex)
  zelpb_run(encode STDOUT ${WORK}/${name}.back ARGS ${encode_args} ${WORK}/${name}.txt)
  string(REGEX MATCHALL "\n" lines "${dump_ERR}")
  list(LENGTH lines count)
  set(problem "")
  if(dump_STATUS STREQUAL "0")
    zelpb_hex_digits(${WORK}/${name}.back back)
    if(NOT encode_STATUS STREQUAL "0" OR NOT back STREQUAL "${hex}")
      set(problem "the dump does not encode back (status ${encode_STATUS}: ${encode_ERR})")
    endif()
  elseif(NOT dump_STATUS STREQUAL "1")
    set(problem "status ${dump_STATUS}")
  elseif(NOT count EQUAL 1)
    set(problem "${count} lines on standard error")
  elseif(NOT encode_STATUS STREQUAL "0")
    set(problem "encode of the partial dump: ${encode_ERR}")
  endif()
  if(problem)
    set(failures "${failures}\n${name} (${hex}): ${problem}\n${dump_ERR}" PARENT_SCOPE)
  endif()
endfunction()

# Every prefix of each message, the empty one included, read with and without
# guessing of nested messages.
string(REPLACE "|" ";" messages "${MESSAGES}")
foreach(message IN LISTS messages)
  get_filename_component(stem ${message} NAME_WE)
  file(READ ${message} whole HEX)
  string(LENGTH "${whole}" digits)
  foreach(cut RANGE 0 ${digits} 2)
    string(SUBSTRING "${whole}" 0 ${cut} prefix)
    zelpb_try(${stem}_${cut} "${prefix}")
  endforeach()
  zelpb_try(${stem}_registered "${whole}" --msg 1 --msg 4.2)
endforeach()

# Bytes of a linear congruential generator: the same on every run.
set(state 12345)
foreach(round RANGE 1 8)
  set(hex "")
  foreach(i RANGE 1 600)
    math(EXPR state "(${state} * 1103515245 + 12345) % 2147483648")
    math(EXPR byte "(${state} >> 16) % 256" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${byte}" 2 -1 byte)
    string(LENGTH "${byte}" width)
    if(width EQUAL 1)
      set(byte "0${byte}")
    endif()
    string(APPEND hex "${byte}")
  endforeach()
  zelpb_try(random_${round} "${hex}")
  zelpb_try(random_${round}_delimited "${hex}" --delimited)
  zelpb_try(random_${round}_pinned "${hex}" --as 1=sint --as 2=packed-float --as 3.1=double
    --as 4=string --as 5=message --as 6=packed-varint)
  if(SCHEMAS)
    zelpb_try(random_${round}_schema "${hex}" --schema ${SCHEMAS}/kinds.desc
      --type zelpb.schema.Lists)
  endif()
endforeach()

# Every third prefix of the messages protoc wrote, read with their schema.
if(SCHEMAS)
  foreach(case scalars_extremes:Scalars lists:Lists)
    string(REPLACE ":" ";" case "${case}")
    list(GET case 0 stem)
    list(GET case 1 type)
    file(READ ${SCHEMAS}/${stem}.pb whole HEX)
    string(LENGTH "${whole}" digits)
    foreach(cut RANGE 0 ${digits} 6)
      string(SUBSTRING "${whole}" 0 ${cut} prefix)
      zelpb_try(${stem}_schema_${cut} "${prefix}" --schema ${SCHEMAS}/kinds.desc
        --type zelpb.schema.${type})
    endforeach()
  endforeach()
endif()

string(REPEAT "00" 20000 zeros)
zelpb_try(zeros "${zeros}")
zelpb_try(zeros_odd "${zeros}00")
zelpb_try(zeros_delimited "${zeros}" --delimited)
string(REPEAT "ff" 20000 ones)
zelpb_try(ones "${ones}")
zelpb_try(ones_delimited "${ones}" --delimited)
zelpb_try(ones_after_field "0801${ones}")

# Forty messages one inside the other, each in field 1: deeper than 16 is bytes.
set(nested "0801")
foreach(level RANGE 1 40)
  string(LENGTH "${nested}" digits)
  math(EXPR length "${digits} / 2")
  math(EXPR length_hex "${length}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${length_hex}" 2 -1 length_hex)
  string(LENGTH "${length_hex}" width)
  if(width EQUAL 1)
    set(length_hex "0${length_hex}")
  endif()
  set(nested "0a${length_hex}${nested}")
endforeach()
zelpb_try(nested "${nested}")
string(SUBSTRING "${nested}" 0 60 nested_cut)
zelpb_try(nested_cut "${nested_cut}")

# A string of a megabyte on one line; the same with a byte that is not UTF-8.
string(REPEAT "61" 1048576 letters)
zelpb_try(huge_line "0a808040${letters}")
zelpb_try(huge_line_not_utf8 "0a818040${letters}ff")
zelpb_try(huge_line_annotated "0a808040${letters}" --offsets --annotate)
string(SUBSTRING "${letters}" 0 2000 short)
zelpb_try(huge_line_truncated "0a808040${short}")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
