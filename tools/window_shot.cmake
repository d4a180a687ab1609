# window_shot: opens the main and settings windows from the program's window
# documents and writes the whole screen as a PNG, for a person to look at.
# Run it on a display, e.g. xvfb-run -s "-screen 0 1920x1080x24" window_shot shot.png
find_package(Qt6 REQUIRED COMPONENTS Gui Quick)
tessik_executable(NAME window_shot SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_shot.cpp DEPS tessik_app Qt6::Gui Qt6::Quick)
