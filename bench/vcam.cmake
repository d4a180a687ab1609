# The virtual camera's NV12 scaler against a memcpy of the frame it writes.
tessik_bench(NAME vcam_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vcam_bench.cpp DEPS tessik_camera_core)
