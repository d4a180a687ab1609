# face_detect: the faces the detector finds in one image file, as JSON, for a
# person to check against the picture.
tessik_executable(NAME face_detect SOURCES ${CMAKE_CURRENT_LIST_DIR}/face_detect.cpp
  DEPS tessik_facedetector tessik_opencl tessik_image tessik_log nlohmann_json::nlohmann_json
       opencv_core opencv_imgcodecs)
