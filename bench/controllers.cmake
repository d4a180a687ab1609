# A 15-member UVC report through the controller's key table and ranges against
# a plain loop reading the same doubles; allocations of the scalar helpers.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Qml)
tessik_bench(NAME controllers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/controllers_bench.cpp
  DEPS tessik_controllers Qt6::Gui)
