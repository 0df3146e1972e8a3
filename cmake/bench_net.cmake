# bench_net: hand-over latency, echo latency and idle-connection capacity of the
# TCP server on loopback.
if(TARGET net)
  add_executable(bench_net ${CMAKE_CURRENT_SOURCE_DIR}/bench/handover_bench.cpp)
  target_link_libraries(bench_net PRIVATE net)
endif()
