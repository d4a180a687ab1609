# card_detect: the colour-card detector on one image file, printing the card
# as JSON; card_generate draws the synthetic card its check runs on.
tessik_executable(NAME card_detect SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_detect.cpp
  DEPS tessik_colorcorrection tessik_bus nlohmann_json::nlohmann_json opencv_imgcodecs opencv_imgproc)
tessik_executable(NAME card_generate SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_generate.cpp
  DEPS tessik_colorcorrection opencv_imgcodecs opencv_imgproc opencv_objdetect)
if(TARGET card_detect AND TARGET card_generate)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/card_detect_check)
  add_test(NAME card_detect_generated
    COMMAND sh -c "mkdir -p '${_dir}' && '$<TARGET_FILE:card_generate>' '${_dir}/card.png' && '$<TARGET_FILE:card_detect>' '${_dir}/card.png' --overlay '${_dir}/overlay.png' | grep -q '\"card_id\": \"TC01\"' && test -s '${_dir}/overlay.png'; rc=$?; '$<TARGET_FILE:card_detect>' '${_dir}/none.png' >/dev/null 2>&1; test $? -eq 2 && exit $rc || exit 1")
  set_tests_properties(card_detect_generated PROPERTIES LABELS unit)
endif()
