# Installation: the two libraries with their headers, the CMake package
# (find_package(zelprotobuf) -> zelprotobuf::zelprotobuf) and zelprotobuf.pc, in three
# components:
#   runtime           what a device runs: the library (and zelpb, from tools/)
#   platform-standin  the stand-in libzelplatform.so.1, for hosts, tests and a board
#                     without a platform library: a device has the platform's own,
#                     which a copy of this one would overwrite
#   development       what a build against them needs: the headers, the development
#                     links, the CMake package, the pkg-config file (and zelpb's man
#                     page)
# `cmake --install <build> --strip --component runtime` gives the tree for the device;
# a plain `cmake --install` installs all three.
include(CMakePackageConfigHelpers)

set(ZEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zelprotobuf)

install(TARGETS zelprotobuf
  EXPORT zelprotobufTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime
    NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development)
# The platform's header and development link are what a build against the library
# needs, whichever libzelplatform.so.1 the device has: they go with development.
install(TARGETS zelplatform
  EXPORT zelprotobufTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT platform-standin
    NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development)
install(EXPORT zelprotobufTargets
  NAMESPACE zelprotobuf::
  DESTINATION ${ZEL_CMAKE_DIR}
  COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zelprotobufConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zelprotobufConfig.cmake
  INSTALL_DESTINATION ${ZEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zelprotobufConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zelprotobufConfig.cmake
              ${PROJECT_BINARY_DIR}/zelprotobufConfigVersion.cmake
  DESTINATION ${ZEL_CMAKE_DIR}
  COMPONENT development)

# The .pc file finds its prefix from where it is installed, so that an install tree
# copied elsewhere (the ARM one goes on the device) still resolves.
file(RELATIVE_PATH ZEL_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZEL_PC_TO_PREFIX "${ZEL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zelprotobuf.pc.in
  ${PROJECT_BINARY_DIR}/zelprotobuf.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zelprotobuf.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)
