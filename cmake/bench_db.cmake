# Benchmark of the pre-sale writer against the embedded engine.
if(TARGET shop AND TARGET db)
  add_executable(zevo-bench-db ${CMAKE_CURRENT_SOURCE_DIR}/bench/db_bench.cpp)
  target_link_libraries(zevo-bench-db PRIVATE shop db)
endif()
# Order taking with the database behind a delaying TCP proxy.
if(TARGET shop AND TARGET db)
  add_executable(zevo-bench-pedidos-rede ${CMAKE_CURRENT_SOURCE_DIR}/bench/pedidos_rede_bench.cpp)
  target_link_libraries(zevo-bench-pedidos-rede PRIVATE shop db)
endif()
# The waiter's wait seen from a simulated terminal, against the zevo program.
if(TARGET shop AND TARGET db AND TARGET termsim AND TARGET zevo)
  add_executable(zevo-bench-espera-terminal
    ${CMAKE_CURRENT_SOURCE_DIR}/bench/espera_terminal_bench.cpp)
  target_link_libraries(zevo-bench-espera-terminal PRIVATE shop db termsim)
  add_dependencies(zevo-bench-espera-terminal zevo)
endif()
