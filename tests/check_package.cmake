# What a user gets from `cmake --install`, checked on scratch prefixes:
#
#  - the whole install, and the runtime, platform-standin and development
#    components, which together hold every installed file, each in one of them; the
#    runtime tree, installed with --strip, is what goes on the device: the library
#    with its soname (and zelpb), stripped, and not the stand-in, as the device has
#    the platform's own libzelplatform.so.1;
#  - the installed library finds the platform library beside it (run path $ORIGIN),
#    and zelpb finds both (run path $ORIGIN/../lib), in a device tree copied
#    elsewhere that took the stand-in as a board without a platform library does;
#  - the consumer project (tests/consumer) against the prefix, as the README says:
#    with find_package() and -DCMAKE_PREFIX_PATH, and with pkg-config; and the
#    receiver once more, compiled and linked by the compiler alone on pkg-config's
#    line for the prefix moved elsewhere. Its programs run without LD_LIBRARY_PATH;
#    the receiver, linked with --as-needed, does not list the platform library;
#  - the build folder's install manifests, which uninstalling reads, as they were.
#
# tests/package.cmake runs it as
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<tests/consumer> -DWORK_DIR=<scratch>
#         -DGENERATOR=<generator> -DTOOLCHAIN=<file or empty> -DEMULATOR=<command or empty>
#         -DLIBDIR=<lib> -DREADELF=<readelf> -DC_COMPILER=<cc> -DTOOLS=<ON|OFF>
#         -P check_package.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}")
  endif()
endfunction()

# Every file (and link) below <dir>, as paths relative to it.
function(tree_files out dir)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(expect_run_path file expected)
  dynamic_entries(path ${READELF} ${file} "RUNPATH|RPATH")
  if(NOT path STREQUAL expected)
    message(FATAL_ERROR "${file}: run path \"${path}\", expected \"${expected}\"")
  endif()
endfunction()

separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")
set(prefix ${WORK_DIR}/prefix)
set(device ${WORK_DIR}/device)
set(standin ${WORK_DIR}/standin)
set(development ${WORK_DIR}/development)
file(REMOVE_RECURSE ${WORK_DIR})
# Each install here rewrites the build folder's install manifests, which a user's own
# install left for uninstalling: they are put back at the end.
file(GLOB user_manifests ${BUILD_DIR}/install_manifest*.txt)
if(user_manifests)
  file(COPY ${user_manifests} DESTINATION ${WORK_DIR}/user-manifests)
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${device} --strip --component runtime)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${standin} --strip
    --component platform-standin)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${development} --component development)

# The components.
tree_files(all ${prefix})
tree_files(runtime ${device})
tree_files(platform ${standin})
tree_files(developer ${development})
set(expected_runtime ${LIBDIR}/libzelprotobuf.so.1 ${LIBDIR}/libzelprotobuf.so.1.0.0)
if(TOOLS)
  list(APPEND expected_runtime bin/zelpb)
endif()
expect_same_set("the runtime component" "${expected_runtime}" "${runtime}")
expect_same_set("the platform-standin component"
                "${LIBDIR}/libzelplatform.so.1;${LIBDIR}/libzelplatform.so.1.0.0" "${platform}")
set(components ${runtime} ${platform} ${developer})
set(distinct ${components})
list(REMOVE_DUPLICATES distinct)
if(NOT distinct STREQUAL components)
  message(FATAL_ERROR "files in two components: ${runtime} / ${platform} / ${developer}")
endif()
expect_same_set("the components added up, against the whole install" "${all}" "${components}")
foreach(file include/zelprotobuf.h include/zelplatform.h ${LIBDIR}/libzelprotobuf.so
        ${LIBDIR}/pkgconfig/zelprotobuf.pc ${LIBDIR}/cmake/zelprotobuf/zelprotobufConfig.cmake)
  if(NOT file IN_LIST developer)
    message(FATAL_ERROR "the development component lacks ${file}")
  endif()
endforeach()
if(TOOLS AND NOT "share/man/man1/zelpb.1" IN_LIST developer)
  message(FATAL_ERROR "the development component lacks zelpb's man page")
endif()

# Stripped for the device: no symbol table left, and smaller.
foreach(stripped ${device}/${LIBDIR}/libzelprotobuf.so.1.0.0
        ${standin}/${LIBDIR}/libzelplatform.so.1.0.0)
  get_filename_component(name ${stripped} NAME)
  capture(sections ${READELF} -S ${stripped})
  if(sections MATCHES "\\.symtab")
    message(FATAL_ERROR "${stripped} still has its symbol table")
  endif()
  file(SIZE ${prefix}/${LIBDIR}/${name} full_size)
  file(SIZE ${stripped} stripped_size)
  message(STATUS "${name}: ${full_size} bytes installed, ${stripped_size} stripped")
endforeach()

# Run paths of the installed tree.
expect_run_path(${prefix}/${LIBDIR}/libzelprotobuf.so.1.0.0 "$ORIGIN")
expect_run_path(${device}/${LIBDIR}/libzelprotobuf.so.1.0.0 "$ORIGIN")
if(TOOLS)
  expect_run_path(${device}/bin/zelpb "$ORIGIN/../${LIBDIR}")
  # From the stripped device tree alone, copied elsewhere, with the stand-in for the
  # platform library that the build machine lacks.
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${device} --strip
      --component platform-standin)
  file(RENAME ${device} ${WORK_DIR}/moved)
  run(${EMULATOR} ${WORK_DIR}/moved/bin/zelpb --version)
endif()

# The consumers, started as a user starts them: nothing in LD_LIBRARY_PATH.
unset(ENV{LD_LIBRARY_PATH})
set(cross_args)
set(pc_cross_args)
if(TOOLCHAIN)
  # The installed tree lies outside the target's sysroot: the package finder must
  # look there too (and, for pkg-config's -l names, the library finder), and
  # pkg-config must see the target's .pc files only.
  list(APPEND cross_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
       -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH)
  set(pc_cross_args -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=BOTH)
  set(pc_variable PKG_CONFIG_LIBDIR)
else()
  set(pc_variable PKG_CONFIG_PATH)
endif()

foreach(mode cmake pkgconfig)
  set(build ${WORK_DIR}/${mode})
  if(mode STREQUAL "pkgconfig")
    set(ENV{${pc_variable}} ${prefix}/${LIBDIR}/pkgconfig)
    set(mode_args -DZEL_USE_PKGCONFIG=ON ${pc_cross_args})
  else()
    set(mode_args -DCMAKE_PREFIX_PATH=${prefix})
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR} ${cross_args} ${mode_args})
  run(${CMAKE_COMMAND} --build ${build})
  dynamic_entries(needed ${READELF} ${build}/receiver NEEDED)
  if("libzelplatform.so.1" IN_LIST needed)
    message(FATAL_ERROR "receiver (${mode}) lists libzelplatform.so.1 despite --as-needed")
  endif()
  run(${EMULATOR} ${build}/consumer)
  run(${EMULATOR} ${build}/receiver)
endforeach()

# pkg-config's line given to the compiler, with a run path to the prefix's library
# directory only, from the tree moved elsewhere: the .pc file finds its prefix from
# its own directory.
set(moved_prefix ${WORK_DIR}/moved-prefix)
file(RENAME ${prefix} ${moved_prefix})
set(ENV{${pc_variable}} ${moved_prefix}/${LIBDIR}/pkgconfig)
capture(pc_flags pkg-config --cflags --libs zelprotobuf)
if(NOT pc_flags MATCHES "-L${moved_prefix}/")
  message(FATAL_ERROR "pkg-config's line for the moved tree: ${pc_flags}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run(${C_COMPILER} -std=c99 -Wl,--as-needed ${SOURCE_DIR}/receiver.c ${pc_flags}
    -Wl,-rpath,${moved_prefix}/${LIBDIR} -o ${WORK_DIR}/plain_receiver)
run(${EMULATOR} ${WORK_DIR}/plain_receiver)

file(GLOB manifests ${BUILD_DIR}/install_manifest*.txt)
file(REMOVE ${manifests})
if(user_manifests)
  file(COPY ${WORK_DIR}/user-manifests/ DESTINATION ${BUILD_DIR})
endif()
