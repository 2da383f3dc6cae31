# Runs scripts/install-deps with a PATH of stand-ins only:
#   dpkg-query  says every package is installed but those in $ZEL_MISSING
#   apt-get     writes its arguments to a log instead of installing
#   id          prints $ZEL_UID
#   sudo        (only in some cases) writes "sudo" to the log and runs the rest
# tests/install_deps.cmake runs it as
#   cmake -DSCRIPT=<scripts/install-deps> -DWORK_DIR=<scratch> -P check_install_deps.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${WORK_DIR})
set(bin ${WORK_DIR}/bin)
set(log ${WORK_DIR}/log)
file(MAKE_DIRECTORY ${bin})
file(WRITE ${bin}/dpkg-query [=[#!/bin/sh
for package; do :; done
case " $ZEL_MISSING " in *" $package "*) exit 1 ;; esac
printf 'install ok installed'
]=])
file(WRITE ${bin}/apt-get "#!/bin/sh\necho \"apt-get $*\" >>\"$ZEL_LOG\"\n")
file(WRITE ${bin}/id "#!/bin/sh\necho \"$ZEL_UID\"\n")
file(WRITE ${WORK_DIR}/sudo "#!/bin/sh\necho sudo >>\"$ZEL_LOG\"\nexec \"$@\"\n")
foreach(program dpkg-query apt-get id)
  file(CHMOD ${bin}/${program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
file(CHMOD ${WORK_DIR}/sudo PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
find_program(ENV_PROGRAM env REQUIRED)
file(CREATE_LINK ${ENV_PROGRAM} ${bin}/env SYMBOLIC)

# case(<name> STATUS <n> UID <uid> MISSING <packages> [SUDO] ARGS <steps>
#      LOG <lines> [STDERR <fragment>])
function(case name)
  cmake_parse_arguments(C "SUDO" "STATUS;UID;STDERR" "MISSING;ARGS;LOG" ${ARGN})
  file(REMOVE ${log})
  file(TOUCH ${log})
  file(REMOVE ${bin}/sudo)
  if(C_SUDO)
    file(CREATE_LINK ${WORK_DIR}/sudo ${bin}/sudo SYMBOLIC)
  endif()
  list(JOIN C_MISSING " " missing)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PATH=${bin} ZEL_LOG=${log} ZEL_UID=${C_UID}
            "ZEL_MISSING=${missing}" /bin/sh ${SCRIPT} ${C_ARGS}
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  file(STRINGS ${log} lines)
  if(NOT rc STREQUAL C_STATUS OR NOT "${lines}" STREQUAL "${C_LOG}")
    message(FATAL_ERROR "${name}: status ${rc} (expected ${C_STATUS})\n"
                        "log: ${lines}\nexpected: ${C_LOG}\nstderr: ${err}")
  endif()
  if(C_STDERR AND NOT err MATCHES "${C_STDERR}")
    message(FATAL_ERROR "${name}: stderr lacks \"${C_STDERR}\": ${err}")
  endif()
endfunction()

set(update "apt-get update -q")
set(install "apt-get install -y -q --no-install-recommends")
case("nothing missing" STATUS 0 UID 0 ARGS build test arm ci LOG "")
case("as root: update, then the missing ones, each once" STATUS 0 UID 0
     MISSING ninja-build googletest ARGS build test
     LOG "${update}" "${install} ninja-build googletest")
case("another step's package is left alone" STATUS 0 UID 0 MISSING qemu-user ARGS build test
     LOG "")
case("the cross toolchain" STATUS 0 UID 0 MISSING qemu-user gcc-arm-linux-gnueabi ARGS arm
     LOG "${update}" "${install} gcc-arm-linux-gnueabi qemu-user")
case("not root: through sudo" STATUS 0 UID 1000 SUDO MISSING cmake ARGS build
     LOG sudo "${update}" sudo "${install} cmake")
case("not root, no sudo: the command to run" STATUS 1 UID 1000 MISSING cmake ARGS build LOG ""
     STDERR "apt-get install cmake")
case("no step" STATUS 2 UID 0 LOG "" STDERR "usage")
case("an unknown step" STATUS 2 UID 0 ARGS everything LOG "" STDERR "usage")
