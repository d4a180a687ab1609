# jsonStringify (the engine's JSON.stringify, looked up once) against Qt's C++
# conversion of the same value and against looking JSON.stringify up per call.
find_package(Qt6 REQUIRED COMPONENTS Gui Qml)
tessik_bench(NAME qml_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/qml_bench.cpp DEPS tessik_bus_qt Qt6::Gui Qt6::Qml)
