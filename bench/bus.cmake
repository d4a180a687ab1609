# The hub's publish-to-delivery path and the lock-free queues against a mutex queue.
tessik_bench(NAME bus_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_bench.cpp DEPS tessik_bus)
