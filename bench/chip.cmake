# A full 256 KiB firmware burn and verify against the simulated chip, with the
# protocol's pauses on a simulated clock: extension-unit exchanges and simulated
# time against the least the flash protocol needs (one program command per page).
tessik_bench(NAME chip_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chip_bench.cpp
  DEPS tessik_sonix tessik_capture_controls tessik_chipsim tessik_thread)
