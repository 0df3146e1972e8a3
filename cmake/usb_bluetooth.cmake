# USB and Bluetooth devices: udev for USB discovery, sd-bus (libsystemd) for
# BlueZ over D-Bus, the BlueZ library for the SDP query of the serial-port
# channel. umockdev gives the USB tests a mock device tree.
if(TARGET devices)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZEVO_USBBT_UDEV REQUIRED IMPORTED_TARGET libudev)
  pkg_check_modules(ZEVO_USBBT_SDBUS REQUIRED IMPORTED_TARGET libsystemd)
  pkg_check_modules(ZEVO_USBBT_BLUEZ REQUIRED IMPORTED_TARGET bluez)
  target_link_libraries(devices PUBLIC PkgConfig::ZEVO_USBBT_UDEV PkgConfig::ZEVO_USBBT_SDBUS
                                       PkgConfig::ZEVO_USBBT_BLUEZ)

  if(ZEVO_TESTS AND TARGET test_devices)
    pkg_check_modules(ZEVO_USBBT_UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
    target_link_libraries(test_devices PRIVATE PkgConfig::ZEVO_USBBT_UMOCKDEV)
    target_compile_definitions(test_devices PRIVATE ZEVO_PYTHON3="/usr/bin/python3")
    # The mock device tree needs umockdev's preload library in front of the
    # test program; the same tests skip themselves in the plain run.
    find_program(ZEVO_UMOCKDEV_WRAPPER umockdev-wrapper REQUIRED)
    add_test(NAME usb_umockdev
             COMMAND ${ZEVO_UMOCKDEV_WRAPPER} $<TARGET_FILE:test_devices> --gtest_filter=UsbMock*)
    # umockdev and GLib are not instrumented: the sanitizers are told to let
    # the preload library sit in front and to leave GLib's own threads alone.
    set_tests_properties(usb_umockdev PROPERTIES LABELS devices TIMEOUT 300 ENVIRONMENT
      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/devices/usb_tsan.supp")
  endif()

  # Runs under umockdev-wrapper: bench/usb_run.sh.
  pkg_check_modules(ZEVO_USBBT_UMOCKDEV_BENCH IMPORTED_TARGET umockdev-1.0)
  if(TARGET PkgConfig::ZEVO_USBBT_UMOCKDEV_BENCH)
    add_executable(bench_usb ${CMAKE_CURRENT_SOURCE_DIR}/bench/usb_bench.cpp)
    target_include_directories(bench_usb PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(bench_usb PRIVATE devices PkgConfig::ZEVO_USBBT_UMOCKDEV_BENCH)
  endif()
endif()

# Fuzz target for the identifier table parser and the device-name matching.
# It builds the few sources it needs itself, so it works with the fuzz build's
# library selection.
if(ZEVO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET util)
  add_executable(fuzz_usb_ids ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_usb_ids.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/src/devices/usb_id_database.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/src/devices/usb_device_list.cpp)
  target_include_directories(fuzz_usb_ids PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(fuzz_usb_ids PRIVATE util)
  target_compile_options(fuzz_usb_ids PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_usb_ids PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
