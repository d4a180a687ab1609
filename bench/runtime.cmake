# The model runtime: one invoke of each real model on the fast path (1 and 4
# threads) against the reference kernels, in GFLOP/s from the models' FLOP counts.
tessik_bench(NAME runtime_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_bench.cpp DEPS tessik_runtime)
