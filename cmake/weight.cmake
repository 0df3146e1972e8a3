# A scale on a simulated terminal's serial port (zevo-term --balanca), the
# tests that drive it, and the fuzz target of the terminal weight path.
if(TARGET termsim AND TARGET scalesim)
  add_library(termsim_balanca STATIC
              ${CMAKE_CURRENT_SOURCE_DIR}/tools/termsim/balanca/scale_port_modelo.cpp)
  target_link_libraries(termsim_balanca PUBLIC termsim scalesim)
  if(TARGET zevo-term)
    target_link_libraries(zevo-term PRIVATE termsim_balanca)
    target_compile_definitions(zevo-term PRIVATE ZEVO_TERM_BALANCA)
  endif()
  if(TARGET test_terminal)
    target_link_libraries(test_terminal PRIVATE termsim_balanca)
  endif()
  if(TARGET test_shop)
    target_link_libraries(test_shop PRIVATE termsim_balanca)
  endif()
  # Weight round trip through a simulated terminal (bench/peso_terminal_bench.cpp).
  if(TARGET terminal)
    add_executable(bench_peso_terminal ${CMAKE_CURRENT_SOURCE_DIR}/bench/peso_terminal_bench.cpp)
    target_link_libraries(bench_peso_terminal PRIVATE terminal termsim_balanca)
    target_include_directories(bench_peso_terminal PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  # The end-to-end tests are made by a file read after this one.
  function(zevo_weight_integration)
    if(TARGET test_integration AND TARGET zevo-term)
      target_compile_definitions(test_integration PRIVATE
                                 ZEVO_TERM_PATH="$<TARGET_FILE:zevo-term>")
      add_dependencies(test_integration zevo-term)
    endif()
  endfunction()
  cmake_language(DEFER CALL zevo_weight_integration)
endif()

if(ZEVO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET terminal)
  add_executable(fuzz_terminal_peso ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_terminal_peso.cpp)
  target_link_libraries(fuzz_terminal_peso PRIVATE terminal)
  target_compile_options(fuzz_terminal_peso PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_terminal_peso PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
