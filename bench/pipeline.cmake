# pipeline_bench: the main road (camera callback -> GPU -> NV12 commit) at
# 1080p and 2160p on the OpenCL device, beside a plain CPU baseline of the same
# work in the same run.
tessik_bench(NAME pipeline_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp
  DEPS tessik_pipeline tessik_vcam tessik_platform_capture tessik_bus opencv_core opencv_imgproc)
