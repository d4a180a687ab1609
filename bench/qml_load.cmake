# The seven windows loaded from their compiled units, against the same
# documents compiled from source and against an empty Window.
find_package(Qt6 REQUIRED COMPONENTS Gui Qml Quick)
tessik_bench(NAME qml_load_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/qml_load_bench.cpp
  DEPS tessik_app Qt6::Gui Qt6::Qml Qt6::Quick)
