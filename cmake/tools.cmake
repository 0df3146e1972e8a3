# Terminal simulator library, the zevo-term and zevo-bench programs, and their tests.
if(TARGET util AND TARGET runtime)
  file(GLOB TERMSIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/termsim/*.cpp)
  add_library(termsim STATIC ${TERMSIM_SOURCES})
  target_include_directories(termsim PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tools)
  target_link_libraries(termsim PUBLIC terminal runtime util Threads::Threads)

  add_executable(zevo-term ${CMAKE_CURRENT_SOURCE_DIR}/tools/zevo_term/main.cpp)
  target_link_libraries(zevo-term PRIVATE termsim)

  file(GLOB ZEVO_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/zevo_bench/*.cpp)
  add_executable(zevo-bench ${ZEVO_BENCH_SOURCES})
  target_link_libraries(zevo-bench PRIVATE termsim)

  if(ZEVO_TESTS)
    file(GLOB_RECURSE TOOLS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/*.cpp)
    if(TOOLS_TEST_SOURCES)
      add_executable(test_tools ${TOOLS_TEST_SOURCES})
      target_link_libraries(test_tools PRIVATE termsim GTest::gtest GTest::gtest_main GTest::gmock)
      target_include_directories(test_tools PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_compile_definitions(test_tools PRIVATE ZEVO_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                 ZEVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                 ZEVO_TERM_PATH="$<TARGET_FILE:zevo-term>"
                                 ZEVO_BENCH_PATH="$<TARGET_FILE:zevo-bench>")
      add_dependencies(test_tools zevo-term zevo-bench)
      gtest_discover_tests(test_tools DISCOVERY_TIMEOUT 60 PROPERTIES LABELS tools)
    endif()
  endif()
endif()
