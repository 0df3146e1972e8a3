# The port component links the CUPS client library (printer list and raw
# jobs); its fuzz target covers the settings line and port-name deduction.
if(TARGET devices)
  find_library(CUPS_LIBRARY cups REQUIRED)
  find_path(CUPS_INCLUDE_DIR cups/cups.h REQUIRED)
  target_include_directories(devices PRIVATE ${CUPS_INCLUDE_DIR})
  target_link_libraries(devices PUBLIC ${CUPS_LIBRARY})

  if(ZEVO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_device_settings ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_device_settings.cpp)
    target_link_libraries(fuzz_device_settings PRIVATE devices)
    target_compile_options(fuzz_device_settings PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_device_settings PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
endif()

# Benchmark: pty round trip through the component, raw job submission to CUPS
# (bench/device_bench.sh runs it with a private scheduler).
if(TARGET devices)
  add_executable(bench_devices ${CMAKE_CURRENT_SOURCE_DIR}/bench/device_bench.cpp)
  target_link_libraries(bench_devices PRIVATE devices)
endif()
