# Wine tests of the camera DLL: the test hosts of the Windows build tree run
# under Wine in one fresh prefix (created and torn down by a ctest fixture).
# They share the prefix, its registration and the one "TessikFMO" name, so
# they run one at a time.
set(TESSIK_CAMERA_WINDOWS_DIR ${PROJECT_SOURCE_DIR}/build/windows CACHE PATH
    "Windows (mingw-w64) build tree whose TessikCamera.dll the Wine tests run")
set(_camera_run sh ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${TESSIK_CAMERA_WINDOWS_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix)
set(_camera_props LABELS wine SKIP_RETURN_CODE 77 RESOURCE_LOCK tessik_camera_wine)

add_test(NAME camera_wine_setup COMMAND ${_camera_run} setup)
set_tests_properties(camera_wine_setup PROPERTIES ${_camera_props} FIXTURES_SETUP camera_wine TIMEOUT 300)
add_test(NAME camera_wine_shutdown COMMAND ${_camera_run} shutdown)
set_tests_properties(camera_wine_shutdown PROPERTIES ${_camera_props} FIXTURES_CLEANUP camera_wine TIMEOUT 60)

function(camera_wine_test name)
  add_test(NAME camera_wine_${name} COMMAND ${_camera_run} ${ARGN})
  set_tests_properties(camera_wine_${name} PROPERTIES ${_camera_props} FIXTURES_REQUIRED camera_wine TIMEOUT 120)
endfunction()
# The graph tests measure frame pacing: they run while nothing else does.
function(camera_wine_timed_test name)
  camera_wine_test(${name} ${ARGN})
  set_tests_properties(camera_wine_${name} PROPERTIES RUN_SERIAL TRUE)
endfunction()

camera_wine_test(registered vcam_com_host.exe TessikCamera.dll registered)
camera_wine_test(com_rules vcam_com_host.exe TessikCamera.dll com)
camera_wine_test(pin vcam_com_host.exe TessikCamera.dll pin)
camera_wine_test(connect vcam_com_host.exe TessikCamera.dll connect)
camera_wine_test(waits vcam_com_host.exe TessikCamera.dll waits)
camera_wine_timed_test(placeholder_nv12_720p vcam_graph_host.exe placeholder nv12 1280 720)
camera_wine_timed_test(placeholder_i420_1080p vcam_graph_host.exe placeholder i420 1920 1080)
camera_wine_timed_test(first_samples_i420_1080p vcam_graph_host.exe first-samples i420 1920 1080)
camera_wine_timed_test(first_samples_nv12_4k vcam_graph_host.exe first-samples nv12 3840 2160)
camera_wine_timed_test(frames_nv12_1080p_to_720p vcam_graph_host.exe frames nv12 1280 720 1920 1080)
camera_wine_timed_test(frames_i420_720p_to_1080p vcam_graph_host.exe frames i420 1920 1080 1280 720)
camera_wine_timed_test(clock_default vcam_graph_host.exe clock default)
camera_wine_timed_test(clock_none vcam_graph_host.exe clock none)
camera_wine_test(churn vcam_graph_host.exe churn 6)
camera_wine_test(placeholder_beside_dll vcam_graph_host.exe beside-dll TessikCamera.dll)
camera_wine_test(run_without_pause vcam_graph_host.exe run-without-pause)
camera_wine_test(unregister unregister)
