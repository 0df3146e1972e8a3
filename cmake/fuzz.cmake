# libFuzzer targets for the parsers of outside input (clang only, -DZEVO_FUZZ=ON).
if(ZEVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "ZEVO_FUZZ needs clang (CXX=clang++); fuzz targets skipped")
  elseif(TARGET util)
    foreach(name byte_notation ini)
      add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${name}.cpp)
      target_link_libraries(fuzz_${name} PRIVATE util)
      target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    endforeach()
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET runtime)
    # clang 14 cannot put coverage counters on coroutine frames ("cannot
    # represent a difference across sections"); the coroutine support is not
    # what is fuzzed, so it goes uninstrumented.
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/runtime/task.cpp
                                PROPERTIES COMPILE_OPTIONS "-fno-sanitize=fuzzer-no-link")
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET terminal)
    foreach(name terminal_answers terminal_cortes)
      add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${name}.cpp)
      target_link_libraries(fuzz_${name} PRIVATE terminal)
      target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    endforeach()
  endif()
endif()
