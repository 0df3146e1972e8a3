# Scale simulator library and program (zevo-scale), the installer's reading
# tool (zevo-balanca), the scale tests' link to the simulator, the fuzz target
# of the scale answer readings and the interpretation benchmark.
if(TARGET scales)
  file(GLOB SCALESIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/zevo_scale/scale_sim.cpp)
  add_library(scalesim STATIC ${SCALESIM_SOURCES})
  target_include_directories(scalesim PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(scalesim PUBLIC scales Threads::Threads)

  add_executable(zevo-scale ${CMAKE_CURRENT_SOURCE_DIR}/tools/zevo_scale/main.cpp)
  target_link_libraries(zevo-scale PRIVATE scalesim)

  add_executable(zevo-balanca ${CMAKE_CURRENT_SOURCE_DIR}/tools/zevo_balanca/main.cpp)
  target_link_libraries(zevo-balanca PRIVATE scales)

  if(TARGET test_scales)
    target_link_libraries(test_scales PRIVATE scalesim)
    target_compile_definitions(test_scales PRIVATE ZEVO_SCALE_PATH="$<TARGET_FILE:zevo-scale>"
                               ZEVO_BALANCA_PATH="$<TARGET_FILE:zevo-balanca>")
    add_dependencies(test_scales zevo-scale zevo-balanca)
  endif()

  add_executable(bench_scale_interpretacao ${CMAKE_CURRENT_SOURCE_DIR}/bench/scale_interpretacao.cpp)
  target_link_libraries(bench_scale_interpretacao PRIVATE scalesim)
  add_executable(bench_scale_lepeso ${CMAKE_CURRENT_SOURCE_DIR}/bench/scale_lepeso.cpp)
  target_link_libraries(bench_scale_lepeso PRIVATE scalesim)

  if(ZEVO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_scale_answers ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_scale_answers.cpp)
    target_link_libraries(fuzz_scale_answers PRIVATE scales)
    target_compile_options(fuzz_scale_answers PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_scale_answers PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
endif()
