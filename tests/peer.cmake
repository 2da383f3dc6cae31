# The interop tests talk to libprotobuf through code protoc generates from
# tests/proto/peer.proto. The generated sources go into a library of their own,
# built without the project's warning set (they are not ours to fix), and their
# headers are included as system headers for the same reason.
if(NOT ZEL_HAVE_PEER)
  message(STATUS "libprotobuf with protoc not found: the interop tests are left out")
  return()
endif()

set(zel_peer_proto ${CMAKE_CURRENT_SOURCE_DIR}/proto/peer.proto)
set(zel_peer_out ${CMAKE_CURRENT_BINARY_DIR}/proto)
file(MAKE_DIRECTORY ${zel_peer_out})
add_custom_command(
  OUTPUT ${zel_peer_out}/peer.pb.cc ${zel_peer_out}/peer.pb.h
  COMMAND ${Protobuf_PROTOC_EXECUTABLE} --cpp_out=${zel_peer_out}
          -I ${CMAKE_CURRENT_SOURCE_DIR}/proto ${zel_peer_proto}
  DEPENDS ${zel_peer_proto}
  COMMENT "protoc peer.proto"
  VERBATIM)
add_library(zel_peer_proto STATIC ${zel_peer_out}/peer.pb.cc)
target_include_directories(zel_peer_proto SYSTEM PUBLIC ${zel_peer_out})
target_link_libraries(zel_peer_proto PUBLIC protobuf::libprotobuf)

foreach(source ${ZEL_TEST_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  if(name MATCHES "^peer_" AND TARGET ${name})
    target_link_libraries(${name} PRIVATE zel_peer_proto)
  endif()
endforeach()

# The same messages through protoc's own command line, both ways, with the zelpb
# tool standing in for a program built on the library.
if(TARGET zelpb)
  add_test(NAME peer_protoc_exchange
    COMMAND ${CMAKE_COMMAND}
      -DPROTOC=${Protobuf_PROTOC_EXECUTABLE}
      -DZELPB=$<TARGET_FILE:zelpb>
      -DPROTO_DIR=${CMAKE_CURRENT_SOURCE_DIR}/proto
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/protoc_exchange
      -P ${CMAKE_CURRENT_SOURCE_DIR}/proto/exchange.cmake)
endif()
