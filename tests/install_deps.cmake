# scripts/install-deps against stand-ins for dpkg-query, apt-get, id and sudo: what it
# installs, in which order, as whom, and when it does nothing.
add_test(NAME install_deps
  COMMAND ${CMAKE_COMMAND} -DSCRIPT=${PROJECT_SOURCE_DIR}/scripts/install-deps
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_deps
    -P ${CMAKE_CURRENT_SOURCE_DIR}/check_install_deps.cmake)
