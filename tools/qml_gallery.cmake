# qml_gallery: every widget of the shared QML libraries in its states, written
# as PNGs for a person to look at (see qml_gallery/main.cpp). The check runs it
# under Xvfb with Mesa's OpenGL, where the graphical effects are drawn.
find_package(Qt6 REQUIRED COMPONENTS Gui Quick Test)
tessik_executable(NAME qml_gallery SOURCES ${CMAKE_CURRENT_LIST_DIR}/qml_gallery/main.cpp
  DEPS tessik_qml_quick_testing Qt6::Gui Qt6::Quick Qt6::Test)
qt_add_resources(qml_gallery qml_gallery_documents PREFIX "/qml_gallery" BASE ${CMAKE_CURRENT_LIST_DIR}/qml_gallery
  FILES ${CMAKE_CURRENT_LIST_DIR}/qml_gallery/Gallery.qml)
if(TESSIK_XVFB_RUN)
  tessik_xvfb_command(_xvfb 1280x1024x24)
  add_test(NAME qml_gallery_xvfb COMMAND ${_xvfb} $<TARGET_FILE:qml_gallery> ${CMAKE_BINARY_DIR}/qml_gallery)
  set_tests_properties(qml_gallery_xvfb PROPERTIES LABELS gui TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QSG_RHI_BACKEND=opengl")
endif()
