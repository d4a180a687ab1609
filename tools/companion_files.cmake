# The files the services-library stand-in hands out, made at build time by our
# own tools into the program's folder (its working folder at run time):
# frames/*.png, the video-frame pictures, and firmware/tessik_camera.bin, the
# image offered to the synthetic camera's simulated chip. Nothing is committed.
tessik_executable(NAME frame_pictures SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_pictures.cpp
  DEPS opencv_imgcodecs opencv_imgproc)
tessik_executable(NAME firmware_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware_image.cpp)

set(TESSIK_COMPANION_DIR ${CMAKE_BINARY_DIR}/app CACHE INTERNAL "Where the program and its companion files live")
set(_frames black white red ukraine usa fourth_july mother_day minimal_art_black minimal_art_gold)
list(TRANSFORM _frames PREPEND ${TESSIK_COMPANION_DIR}/frames/)
list(TRANSFORM _frames APPEND .png)
add_custom_command(OUTPUT ${_frames}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSIK_COMPANION_DIR}/frames
  COMMAND frame_pictures ${TESSIK_COMPANION_DIR}/frames
  DEPENDS frame_pictures
  COMMENT "Drawing the video-frame pictures")
add_custom_command(OUTPUT ${TESSIK_COMPANION_DIR}/firmware/tessik_camera.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSIK_COMPANION_DIR}/firmware
  COMMAND firmware_image ${TESSIK_COMPANION_DIR}/firmware/tessik_camera.bin
  DEPENDS firmware_image
  COMMENT "Making the simulated chip's firmware image")
add_custom_target(companion_files ALL DEPENDS ${_frames} ${TESSIK_COMPANION_DIR}/firmware/tessik_camera.bin)
