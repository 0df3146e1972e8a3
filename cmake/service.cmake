# Checks of the program as an installed service, driven by a script: install
# layout and unit, systemd notifications, --check, and the status page in a
# headless browser (label "service"). The programs' targets come from files
# included after this one, so the tests are added once the project is read.
# A class whose tests passed except for skips exits 77, which ctest shows as
# skipped; in CI (ZEVO_CI=1) a missing tool that CI installs fails instead.
function(zevo_testes_servico)
  if(NOT ZEVO_TESTS OR NOT TARGET zevo OR NOT TARGET zevo-term)
    return()
  endif()
  set(script ${CMAKE_SOURCE_DIR}/tests/service/servico_test.py)
  set(programas "")
  foreach(prog zevo zevo-term zevo-scale zevo-balanca)
    if(TARGET ${prog})
      list(APPEND programas ${prog})
    endif()
  endforeach()
  string(REPLACE ";" "," programas "${programas}")
  foreach(classe InstalacaoTest NotificacaoTest VerificacaoTest PaginaNavegadorTest TelasNavegadorTest)
    add_test(NAME service_${classe} COMMAND /usr/bin/python3 ${script} ${classe})
    set_tests_properties(service_${classe} PROPERTIES LABELS service TIMEOUT 300
      SKIP_RETURN_CODE 77
      ENVIRONMENT "ZEVO=$<TARGET_FILE:zevo>;ZEVO_TERM=$<TARGET_FILE:zevo-term>;ZEVO_BUILD_DIR=${CMAKE_BINARY_DIR};ZEVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZEVO_PROGRAMAS=${programas};ZEVO_DEMO_PRODUTO=${ZEVO_DEMO_PRODUTO}")
  endforeach()
  # The Prometheus text read by the Prometheus client library's parser.
  add_test(NAME service_MetricasPrometheus
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/service/metricas_test.py)
  set_tests_properties(service_MetricasPrometheus PROPERTIES LABELS service TIMEOUT 300
    SKIP_RETURN_CODE 77
    ENVIRONMENT "ZEVO=$<TARGET_FILE:zevo>;ZEVO_TERM=$<TARGET_FILE:zevo-term>;ZEVO_BUILD_DIR=${CMAKE_BINARY_DIR};ZEVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZEVO_PROGRAMAS=${programas};ZEVO_DEMO_PRODUTO=${ZEVO_DEMO_PRODUTO}")
endfunction()
cmake_language(DEFER CALL zevo_testes_servico)

