# make_assets: draws the interface's pictures, clips and icon and copies its
# fonts; the QML modules run it at build time (qml/), one module at a time.
# The preset pictures and two clips are made from the test portrait: the tool
# is rebuilt, and so the assets redrawn, when the portrait changes.
find_package(Qt6 REQUIRED COMPONENTS Gui)
set(_portrait ${CMAKE_SOURCE_DIR}/testdata/astronaut.png)
tessik_executable(NAME make_assets SOURCES ${CMAKE_CURRENT_LIST_DIR}/make_assets.cpp DEPS Qt6::Gui)
target_compile_definitions(make_assets PRIVATE TESSIK_PORTRAIT="${_portrait}")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/make_assets.cpp APPEND PROPERTY OBJECT_DEPENDS ${_portrait})

# The drawn files as the modules hold them; built after every module's assets.
tessik_test(NAME make_assets NO_GLOB NO_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/make_assets_test.cpp DEPS Qt6::Gui)
target_compile_definitions(make_assets_test PRIVATE TESSIK_QML_ASSETS_DIR="${CMAKE_BINARY_DIR}/qml/Tessik"
  TESSIK_QML_SOURCE_DIR="${CMAKE_SOURCE_DIR}/qml/Tessik")
add_dependencies(make_assets_test qml_assets_sheet)
