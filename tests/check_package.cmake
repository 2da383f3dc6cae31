# Installs the build into a scratch prefix, then configures, builds and runs the
# consumer project against it twice: with find_package() and with pkg-config.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(cross_args)
if(TOOLCHAIN)
  # The installed tree lies outside the target's sysroot; let the finders see it.
  list(APPEND cross_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
       -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=BOTH
       -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=BOTH)
endif()

file(GLOB_RECURSE pc_files ${prefix}/*/zelprotobuf.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
file(GLOB_RECURSE config_files ${prefix}/*/zelprotobufConfig.cmake)
list(GET config_files 0 config_file)
get_filename_component(config_dir ${config_file} DIRECTORY)

foreach(mode cmake pkgconfig)
  set(build ${WORK_DIR}/${mode})
  if(mode STREQUAL "pkgconfig")
    set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
    set(mode_args -DZEL_USE_PKGCONFIG=ON)
  else()
    set(mode_args -Dzelprotobuf_DIR=${config_dir})
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR} ${cross_args} ${mode_args})
  run(${CMAKE_COMMAND} --build ${build})
  run(${EMULATOR} ${build}/consumer)
endforeach()
