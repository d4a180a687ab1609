# fmo_snapshot: writes the newest frame of the shared frame memory as a PNG.
add_executable(fmo_snapshot ${CMAKE_CURRENT_LIST_DIR}/fmo_snapshot.cpp)
target_compile_options(fmo_snapshot PRIVATE ${TESSIK_WARNINGS})
target_link_libraries(fmo_snapshot PRIVATE tessik_vcam opencv_core opencv_imgproc opencv_imgcodecs)
