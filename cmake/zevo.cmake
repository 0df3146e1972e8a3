# The demo product the end-to-end test orders, and the table total of two of it.
set(ZEVO_DEMO_PRODUTO "7891000100103")
set(ZEVO_DEMO_TOTAL2 "9,00")

# The service side of the app library: systemd notifications and the status
# page's HTTP server (the distribution's cpp-httplib).
if(TARGET app)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZEVO_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  pkg_check_modules(ZEVO_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(app PUBLIC PkgConfig::ZEVO_SYSTEMD PkgConfig::ZEVO_HTTPLIB)
  target_compile_definitions(app PRIVATE ZEVO_VERSAO="${PROJECT_VERSION}")
  # The status page's latency probe for bench/status_bench.sh.
  add_executable(zevo-status-poller ${CMAKE_CURRENT_SOURCE_DIR}/bench/status_poller.cpp)
  target_link_libraries(zevo-status-poller PRIVATE PkgConfig::ZEVO_HTTPLIB)
endif()

# The server program.
if(TARGET app)
  add_executable(zevo ${CMAKE_CURRENT_SOURCE_DIR}/src/zevo_main.cpp)
  target_link_libraries(zevo PRIVATE app)
  if(TARGET gui)
    target_link_libraries(zevo PRIVATE gui)
    target_compile_definitions(zevo PRIVATE ZEVO_COM_JANELA)
  endif()
endif()

# The end-to-end test runs the zevo program itself.
if(ZEVO_TESTS AND TARGET zevo AND TARGET termsim)
  file(GLOB INTEGRATION_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/integration/*.cpp)
  if(INTEGRATION_SOURCES)
    add_executable(test_integration ${INTEGRATION_SOURCES})
    target_link_libraries(test_integration PRIVATE shop termsim GTest::gtest GTest::gtest_main)
    target_include_directories(test_integration PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_compile_definitions(test_integration PRIVATE ZEVO_PROGRAM="$<TARGET_FILE:zevo>"
      ZEVO_DEMO_PRODUTO="${ZEVO_DEMO_PRODUTO}" ZEVO_DEMO_TOTAL2="${ZEVO_DEMO_TOTAL2}")
    add_dependencies(test_integration zevo)
    gtest_discover_tests(test_integration DISCOVERY_TIMEOUT 60 PROPERTIES LABELS integration)
  endif()
endif()
# The dialog's tests, in the shop's test program, drive simulated terminals.
if(TARGET test_shop AND TARGET termsim)
  target_link_libraries(test_shop PRIVATE termsim)
endif()
# The window's server test drives a simulated terminal (included after the
# window's and the tools' files, so both targets exist here).
if(TARGET test_gui AND TARGET termsim AND TARGET app)
  target_link_libraries(test_gui PRIVATE termsim)
endif()
