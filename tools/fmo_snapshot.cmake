# fmo_snapshot: writes the newest frame of the shared frame memory as a PNG.
tessik_executable(NAME fmo_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/fmo_snapshot.cpp
  DEPS tessik_vcam opencv_core opencv_imgproc opencv_imgcodecs)
