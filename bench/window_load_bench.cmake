# window_load_bench: every window document from creation to its first frame,
# with the program's controllers, against an empty Window document. Needs a
# display: xvfb-run -a -s "-screen 0 1920x1080x24" window_load_bench
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
tessik_bench(NAME window_load_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_load_bench.cpp
  DEPS tessik_window_testing Qt6::Multimedia)
