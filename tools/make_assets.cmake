# make_assets: draws the interface's pictures, clips and icon and copies its
# fonts; the QML modules run it at build time (qml/), one module at a time.
find_package(Qt6 REQUIRED COMPONENTS Gui)
tessik_executable(NAME make_assets SOURCES ${CMAKE_CURRENT_LIST_DIR}/make_assets.cpp DEPS Qt6::Gui)
