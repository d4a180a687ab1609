# The Qt Quick Test suites of the shared QML libraries: one set-up for all of
# them (the controllers over the scripted bus and the `Harness` singleton,
# support/), and tessik_quick_test() for each folder of tst_*.qml documents.
# Imported targets are seen only below the folder that finds them.
find_package(Qt6 REQUIRED COMPONENTS Quick QuickTest Test)
include_guard(GLOBAL)

add_library(tessik_qml_quick_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/support/quick_setup.cpp)
set_target_properties(tessik_qml_quick_testing PROPERTIES AUTOMOC ON)
target_compile_options(tessik_qml_quick_testing PRIVATE ${TESSIK_WARNINGS})
target_link_libraries(tessik_qml_quick_testing PUBLIC tessik_app tessik_controllers_testing Qt6::Quick Qt6::QuickTest)

# tessik_quick_test(NAME <name> SOURCE <main.cpp>): the documents tst_*.qml of
# the calling folder, offscreen on the software scene graph.
function(tessik_quick_test)
  cmake_parse_arguments(T "" "NAME;SOURCE" "" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCE})
  target_compile_options(${T_NAME} PRIVATE ${TESSIK_WARNINGS})
  target_compile_definitions(${T_NAME} PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${T_NAME} PRIVATE tessik_qml_quick_testing)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS gui TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
endfunction()
