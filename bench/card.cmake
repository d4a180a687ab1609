# Colour-card detection: one run, cold (full search) and warm (code region),
# on generated 720p and 1080p frames, against OpenCV's QR detector.
tessik_bench(NAME card_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_bench.cpp
  DEPS tessik_colorcorrection opencv_core opencv_imgproc opencv_objdetect)
