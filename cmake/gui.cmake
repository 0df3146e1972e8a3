# The Qt desktop window (library `gui`) and its tests (`test_gui`, label gui).
# Nothing below src/gui includes Qt; this file is the only place Qt is found.
if(ZEVO_GUI AND TARGET runtime)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)

  file(GLOB ZEVO_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/gui/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/src/gui/*.h)
  add_library(gui STATIC ${ZEVO_GUI_SOURCES}
              ${CMAKE_CURRENT_SOURCE_DIR}/src/gui/resources/zevo_gui.qrc)
  set_target_properties(gui PROPERTIES AUTOMOC ON AUTORCC ON)
  target_include_directories(gui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(gui PUBLIC runtime Qt6::Widgets)
  if(TARGET app)
    target_link_libraries(gui PUBLIC app)
  endif()

  if(ZEVO_TESTS)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    file(GLOB ZEVO_GUI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/gui/*.cpp)
    if(TARGET app)
      # Tests that drive the real controller with terminals on loopback.
      file(GLOB ZEVO_GUI_TESTS_APP CONFIGURE_DEPENDS
           ${CMAKE_CURRENT_SOURCE_DIR}/tests/gui/with_app/*.cpp)
      list(APPEND ZEVO_GUI_TESTS ${ZEVO_GUI_TESTS_APP})
    else()
      # Without the controller library the window is tested against a small
      # stand-in controller.
      file(GLOB ZEVO_GUI_TESTS_FAKE CONFIGURE_DEPENDS
           ${CMAKE_CURRENT_SOURCE_DIR}/tests/gui/stand_in/*.cpp)
      list(APPEND ZEVO_GUI_TESTS ${ZEVO_GUI_TESTS_FAKE})
    endif()
    add_executable(test_gui ${ZEVO_GUI_TESTS})
    set_target_properties(test_gui PROPERTIES AUTOMOC ON)
    target_link_libraries(test_gui PRIVATE gui Qt6::Test GTest::gtest GTest::gmock)
    target_include_directories(test_gui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_compile_definitions(test_gui PRIVATE ZEVO_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                                ZEVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(NOT TARGET app)
      # A program that shows the window over the stand-in controller.
      add_executable(zevo-janela-demo ${CMAKE_CURRENT_SOURCE_DIR}/tests/gui/demo/janela_demo.cpp
                     ${ZEVO_GUI_TESTS_FAKE})
      target_link_libraries(zevo-janela-demo PRIVATE gui)
    endif()
    gtest_discover_tests(test_gui DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
endif()
