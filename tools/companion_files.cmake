# The files the services-library stand-in hands out, made at build time by our
# own tools into the program's folder (its working folder at run time):
# frames/*.png, the video-frame pictures, animations/*.json, the animation
# keyboard's Lottie animations, and firmware/tessik_camera.bin, the image offered
# to the synthetic camera's simulated chip. Nothing is committed.
tessik_executable(NAME frame_pictures SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_pictures.cpp
  DEPS opencv_imgcodecs opencv_imgproc)
tessik_executable(NAME firmware_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware_image.cpp)
find_package(nlohmann_json REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Gui)
find_package(rlottie REQUIRED)
# The animations take their glyphs from the packaged Material icon font and
# their lettering from Inter; the tool is rebuilt, and so the animations
# rewritten, when either font changes.
find_file(TESSIK_ICON_FONT MaterialIcons-Regular.ttf PATHS /usr/share/fonts/truetype/material-design-icons-iconfont
  REQUIRED NO_DEFAULT_PATH)
find_file(TESSIK_LETTER_FONT Inter-ExtraBoldItalic.otf PATHS /usr/share/fonts/opentype/inter REQUIRED NO_DEFAULT_PATH)
tessik_executable(NAME animation_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/animation_files.cpp
  DEPS nlohmann_json::nlohmann_json Qt6::Gui)
target_compile_definitions(animation_files PRIVATE TESSIK_ICON_FONT="${TESSIK_ICON_FONT}"
  TESSIK_LETTER_FONT="${TESSIK_LETTER_FONT}")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/animation_files.cpp APPEND PROPERTY OBJECT_DEPENDS
  ${TESSIK_ICON_FONT} ${TESSIK_LETTER_FONT})

set(TESSIK_COMPANION_DIR ${CMAKE_BINARY_DIR}/app CACHE INTERNAL "Where the program and its companion files live")
# _companion_folder(<var> <folder> <tool> <comment> <file>...): the tool writes
# the named files into <folder> of the program's folder; <var> gets their paths.
function(_companion_folder var folder tool comment)
  set(_files ${ARGN})
  list(TRANSFORM _files PREPEND ${TESSIK_COMPANION_DIR}/${folder}/)
  add_custom_command(OUTPUT ${_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSIK_COMPANION_DIR}/${folder}
    # Built with the thread sanitizer, the tools run sanitized as well; what it
    # finds there lies in the image libraries (GDAL's lock order at start-up,
    # reached through OpenCV's writer), not in code any test checks.
    COMMAND ${CMAKE_COMMAND} -E env TSAN_OPTIONS=report_bugs=0 $<TARGET_FILE:${tool}> ${TESSIK_COMPANION_DIR}/${folder}
    DEPENDS ${tool}
    COMMENT "${comment}")
  set(${var} ${_files} PARENT_SCOPE)
endfunction()
_companion_folder(_frames frames frame_pictures "Drawing the video-frame pictures"
  black.png white.png red.png ukraine.png usa.png fourth_july.png mother_day.png
  minimal_art_black.png minimal_art_gold.png)
_companion_folder(_animations animations animation_files "Writing the animation keyboard's animations"
  clapping_hands.json thumbs_up.json ok_hand.json red_heart.json hundred_points.json crying_face.json
  smiling_face_with_heart_eyes.json partying_face.json mask.json)
add_custom_command(OUTPUT ${TESSIK_COMPANION_DIR}/firmware/tessik_camera.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSIK_COMPANION_DIR}/firmware
  COMMAND firmware_image ${TESSIK_COMPANION_DIR}/firmware/tessik_camera.bin
  DEPENDS firmware_image
  COMMENT "Making the simulated chip's firmware image")
add_custom_target(companion_files ALL DEPENDS ${_frames} ${_animations} ${TESSIK_COMPANION_DIR}/firmware/tessik_camera.bin)

# The animations as the program's folder holds them, played by the player the
# animation node uses.
tessik_test(NAME animation_files NO_GLOB SOURCES ${CMAKE_CURRENT_LIST_DIR}/animation_files_test.cpp
  DEPS rlottie::rlottie nlohmann_json::nlohmann_json Qt6::Gui)
target_compile_definitions(animation_files_test PRIVATE TESSIK_ANIMATIONS_DIR="${TESSIK_COMPANION_DIR}/animations")
add_dependencies(animation_files_test companion_files)
