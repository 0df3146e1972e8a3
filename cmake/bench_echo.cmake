# The terminal server alone, echoing keys: zevo-bench's echo-mode peer.
if(TARGET terminal)
  add_executable(zevo-echo-server ${CMAKE_CURRENT_SOURCE_DIR}/bench/echo_server.cpp)
  target_link_libraries(zevo-echo-server PRIVATE terminal)
endif()
