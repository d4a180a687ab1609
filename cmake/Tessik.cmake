# One helper per target kind, so warnings, sanitizers and test labels are set in
# one place. A library folder holds its sources, its headers and its tests
# (*_test.cpp); the helpers find them by name.

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/KernelProgram.cmake)

option(TESSIK_SANITIZE "Sanitizer to build with: address, thread or empty" "")

# CI builds with TESSIK_WERROR: a warning in the project's own code fails the
# build there. Sources a generator writes (Qt's moc, resource and QML code) keep
# warnings as warnings: they are not ours to fix (tessik_exempt_generated).
option(TESSIK_WERROR "Treat warnings in the project's own code as errors" OFF)
set(TESSIK_WARNINGS -Wall -Wextra -Werror=format-security $<$<BOOL:${TESSIK_WERROR}>:-Werror>)

# ccache, where installed, makes a rebuild from a fresh clone cheap; the scripts
# set CCACHE_BASEDIR so that clones and work trees share one cache.
find_program(TESSIK_CCACHE ccache)
# Files built with a precompiled header are cached only with the PCH
# sloppiness (and clang's header built without a time stamp, below).
if(TESSIK_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${TESSIK_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${TESSIK_CCACHE})
endif()

# Qt Test puts each test's absolute source and build folders on its compile
# line (for QFINDTESTDATA, unused here); without them a clone in another folder
# still hits the compiler cache.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(Qt6 QUIET COMPONENTS Test)
  if(TARGET Qt6::Test)
    set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)
  endif()
endif()

# lld links the large test programs several times faster than the default linker.
if(NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TESSIK_HAS_LLD)
  if(TESSIK_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(TESSIK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TESSIK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Compile time. On a two-core machine most of a cold build goes into parsing
# the same Qt, OpenCV, GoogleTest and JSON headers again for every file, and
# into optimising test code that runs once: targets with several files
# precompile those headers (cmake/pch/tessik_pch.h), test programs are
# optimised at -O1, and the libraries and the GoogleTest programs are compiled
# a few files to a unit (files whose file-local names clash with another's are
# listed in UNITY_SKIP and compiled alone; measured on one core: the backend
# library 74 s file by file, 50 s four to a unit, the controllers 101 s and
# 65 s, the pipeline 53 s and 39 s).
option(TESSIK_PCH "Precompile the heavy third-party headers" ON)
option(TESSIK_UNITY "Compile the libraries and GoogleTest programs a few files to a unit" ON)
# A precompiled header pays for itself from three units on with clang
# (measured: eight controller files 52 s without, 23 s with, the header itself
# 6 s; on two busy cores the header of a Qt Test target takes 10-17 s, more
# than two units gain); GCC writes out its whole state and needs six or seven
# files to gain.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_pch_min 3)
else()
  set(_pch_min 10)
endif()
set(TESSIK_PCH_MIN_SOURCES ${_pch_min} CACHE STRING "Fewest compile units for a target of its own precompiled header")
set(TESSIK_PCH_HEADER ${CMAKE_CURRENT_LIST_DIR}/pch/tessik_pch.h)
if(WIN32)
  set(TESSIK_PCH OFF)
endif()

# The compile units of a target, a unity batch counting once.
function(_tessik_unit_count out target)
  get_target_property(_sources ${target} SOURCES)
  list(FILTER _sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH _sources _count)
  get_target_property(_unity ${target} UNITY_BUILD)
  if(_unity)
    get_target_property(_batch ${target} UNITY_BUILD_BATCH_SIZE)
    set(_alone 0)
    foreach(_source ${_sources})
      get_source_file_property(_skip ${_source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      if(_skip)
        math(EXPR _alone "${_alone} + 1")
      endif()
    endforeach()
    math(EXPR _count "(${_count} - ${_alone} + ${_batch} - 1) / ${_batch} + ${_alone}")
  endif()
  set(${out} ${_count} PARENT_SCOPE)
endfunction()

# tessik_precompile(<target> [ALWAYS] [REUSE_FROM <target>]): the
# precompiled header for a target, when it has enough files to pay for one
# (ALWAYS: whatever its count, for a header other targets reuse); REUSE_FROM
# takes another target's (built with the same flags and definitions).
function(tessik_precompile target)
  cmake_parse_arguments(P "ALWAYS" "REUSE_FROM" "" ${ARGN})
  if(NOT TESSIK_PCH)
    return()
  endif()
  if(P_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${P_REUSE_FROM})
    return()
  endif()
  _tessik_unit_count(_count ${target})
  get_target_property(_moc ${target} AUTOMOC)
  if(_moc)
    math(EXPR _count "${_count} + 1")
  endif()
  if(_count LESS TESSIK_PCH_MIN_SOURCES AND NOT P_ALWAYS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${TESSIK_PCH_HEADER}>")
  tessik_pch_cacheable(${target})
endfunction()

# clang stamps a precompiled header with its build time, which the compiler
# cache would take for a change on every build.
function(tessik_pch_cacheable target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE "SHELL:$<$<COMPILE_LANGUAGE:CXX>:-Xclang -fno-pch-timestamp>")
  endif()
endfunction()

# What every test that runs OpenCL kernels is given. pocl compiles each kernel
# once per work-group size it meets and keeps the result in POCL_CACHE_DIR: the
# test command passes a cache that outlives the clone (the build's own folder
# otherwise). The tests launch many small, oddly sized grids; pocl's variants
# specialised to each grid's size would be compiled dozens of times per kernel
# (measured: 92 s against 12 s for the resize, sharpen and morphology cases on
# two cores), so the tests take its generic work-group code. The program and
# the benchmarks keep pocl's default, which runs some kernels twice as fast
# (the bilinear resize, Blur16), and scripts/test runs the kernel suite once
# more with it, and once each for other processors' code paths. Both give the
# same bytes but not the same code: a specialised work-group function holds
# every private array once per item of the group, so a kernel's private arrays
# cost their size times the group's items of stack there (a ResizeBilinear
# frame of 11.5 MB overran a worker's 8 MB stack under the program's setting
# while the generic code passed). Kernels keep large tables in local memory.
if(DEFINED ENV{POCL_CACHE_DIR})
  set(_pocl_cache $ENV{POCL_CACHE_DIR})
else()
  set(_pocl_cache ${CMAKE_BINARY_DIR}/pocl-cache)
endif()
set(TESSIK_OPENCL_TEST_ENV TESSIK_OPENCL_DEVICE_TYPE=all POCL_CACHE_DIR=${_pocl_cache} POCL_WORK_GROUP_SPECIALIZATION=0)

# Test code runs once per case: -O1 compiles it much faster than -O2 and still
# inlines the small helpers (the libraries under test keep the build's level).
set(TESSIK_TEST_OPTIMIZE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)

# Every header is included from the project root: #include "platform/log/logger.h".
include_directories(${PROJECT_SOURCE_DIR})

# A developer build may take only some folders (with what they need), e.g.
# -DTESSIK_ONLY_DIRS="platform/vandrel;platform/registry;platform/thread;bus".
set(TESSIK_ONLY_DIRS "" CACHE STRING "Build only these folders (empty: all)")

# Adds the named folders in order. Every name must be a folder with a
# CMakeLists.txt: a misspelt or missing folder stops the configure rather than
# quietly leaving its targets out.
macro(tessik_add_dirs)
  foreach(_dir ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${_dir}/CMakeLists.txt)
      message(FATAL_ERROR "tessik_add_dirs: ${_dir} has no CMakeLists.txt")
    endif()
    if(TESSIK_ONLY_DIRS AND NOT _dir IN_LIST TESSIK_ONLY_DIRS)
      continue()
    endif()
    add_subdirectory(${_dir})
  endforeach()
endmacro()

# tessik_unity(<target> <alone> [<file> ...]): compiles the target's files four
# to a unit unless <alone> is true; the files named are compiled alone.
function(tessik_unity target alone)
  if(NOT TESSIK_UNITY OR alone)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  foreach(_skip ${ARGN})
    set_source_files_properties(${_skip} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# tessik_library(NAME <name> [SHARED|STATIC] [RECURSE]
#                [SOURCES ...] [DEPS ...] [PUBLIC_DEPS ...]
#                [NO_UNITY] [UNITY_SKIP <file> ...])
# Builds tessik_<name> from every .cpp/.c of the folder (and of its subfolders
# with RECURSE) that is not a test, a fuzz target or a tool main, a few files
# to a unit as the test programs are (NO_UNITY: each alone, for a folder whose
# files repeat one file-local pattern; UNITY_SKIP: these alone).
# Drops from the list named by OUT the files whose path below the current
# source directory, written with a leading "/", matches one of the patterns.
# Matching the relative path keeps a pattern like "/controls/" from also
# matching a folder of that name above the checkout.
function(_tessik_exclude OUT)
  set(_kept "")
  foreach(_f ${${OUT}})
    file(RELATIVE_PATH _rel "${CMAKE_CURRENT_SOURCE_DIR}" "${_f}")
    set(_drop FALSE)
    foreach(_ex ${ARGN})
      if("/${_rel}" MATCHES "${_ex}")
        set(_drop TRUE)
      endif()
    endforeach()
    if(NOT _drop)
      list(APPEND _kept "${_f}")
    endif()
  endforeach()
  set(${OUT} "${_kept}" PARENT_SCOPE)
endfunction()

function(tessik_library)
  cmake_parse_arguments(T "SHARED;STATIC;RECURSE;INTERFACE;NO_GLOB;NO_UNITY" "NAME" "SOURCES;DEPS;PUBLIC_DEPS;EXCLUDE;UNITY_SKIP" ${ARGN})
  set(_target tessik_${T_NAME})
  if(T_INTERFACE)
    add_library(${_target} INTERFACE)
    target_link_libraries(${_target} INTERFACE ${T_PUBLIC_DEPS} ${T_DEPS})
    return()
  endif()
  if(T_NO_GLOB)
    set(_srcs "")
  elseif(T_RECURSE)
    file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS *.cpp *.c)
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS *.cpp *.c)
  endif()
  list(FILTER _srcs EXCLUDE REGEX "(_test|_qtest|_fuzz|_main|_bench)\\.(cpp|c)$")
  _tessik_exclude(_srcs ${T_EXCLUDE})
  list(APPEND _srcs ${T_SOURCES})
  if(NOT _srcs)
    # Header-only: an interface target keeps dependants linking.
    add_library(${_target} INTERFACE)
    target_link_libraries(${_target} INTERFACE ${T_PUBLIC_DEPS} ${T_DEPS})
    return()
  endif()
  set(_kind "")
  if(T_SHARED)
    set(_kind SHARED)
  elseif(T_STATIC)
    set(_kind STATIC)
  endif()
  add_library(${_target} ${_kind} ${_srcs})
  target_compile_options(${_target} PRIVATE ${TESSIK_WARNINGS})
  target_link_libraries(${_target} PUBLIC ${T_PUBLIC_DEPS} PRIVATE ${T_DEPS})
  tessik_unity(${_target} "${T_NO_UNITY}" ${T_UNITY_SKIP})
  tessik_precompile(${_target})
endfunction()

# tessik_test(NAME <name> [LABELS unit|opencl|gui|wine|e2e ...] [RECURSE]
#             [DEPS ...] [ENV K=V ...] [TIMEOUT s] [SOURCES ...]
#             [NO_GLOB] [EXCLUDE <regex> ...]
#             [NO_UNITY] [UNITY_SKIP <file> ...])
# One test binary per library: every *_test.cpp of the folder (but those
# EXCLUDE matches; with NO_GLOB only the SOURCES), run through
# gtest_discover_tests so that ctest shows each case.
function(tessik_test)
  cmake_parse_arguments(T "RECURSE;NO_MAIN;SERIAL;NO_UNITY;NO_GLOB" "NAME;TIMEOUT" "LABELS;DEPS;ENV;SOURCES;UNITY_SKIP;EXCLUDE" ${ARGN})
  if(T_NO_GLOB)
    set(_srcs "")
  elseif(T_RECURSE)
    file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS *_test.cpp)
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS *_test.cpp)
  endif()
  _tessik_exclude(_srcs ${T_EXCLUDE})
  list(APPEND _srcs ${T_SOURCES})
  if(NOT _srcs)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_target ${T_NAME}_test)
  add_executable(${_target} ${_srcs})
  target_compile_options(${_target} PRIVATE ${TESSIK_WARNINGS} ${TESSIK_TEST_OPTIMIZE})
  # The thread sanitizer's build makes only the programs of the tests it runs.
  if("tsan" IN_LIST T_LABELS)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
    endif()
    add_dependencies(tsan_tests ${_target})
  endif()
  tessik_unity(${_target} "${T_NO_UNITY}" ${T_UNITY_SKIP})
  if(TESSIK_PCH)
    target_compile_definitions(${_target} PRIVATE TESSIK_PCH_GTEST)
  endif()
  if(T_NO_MAIN)
    target_link_libraries(${_target} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${_target} PRIVATE ${T_DEPS} GTest::gtest_main GTest::gmock Threads::Threads)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${_target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
  # gtest_discover_tests flattens list-valued properties (labels, environment),
  # so they are set by a CTest include that runs after the discovered tests'
  # file, over the list of names that file defines.
  set(_props ${CMAKE_CURRENT_BINARY_DIR}/${_target}_properties.cmake)
  set(_body "if(${_target}_TESTS)\n  set_tests_properties(\${${_target}_TESTS} PROPERTIES LABELS [==[${T_LABELS}]==]")
  if(T_ENV)
    string(APPEND _body " ENVIRONMENT [==[${T_ENV}]==]")
  endif()
  if(T_SERIAL)
    # Tests that watch a frame rate end to end run while nothing else does.
    string(APPEND _body " RUN_SERIAL TRUE")
  endif()
  string(APPEND _body ")\nendif()\n")
  file(WRITE ${_props} "${_body}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
endfunction()

# tessik_qtest([LABELS ...] [DEPS ...] [ENV K=V ...] [DEFINES ...] [TIMEOUT s])
# Qt Test programs: one per *_qtest.cpp of the folder (a Qt Test main runs one
# test object), each one ctest test of its own name, run offscreen.
function(tessik_qtest)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;DEPS;ENV;DEFINES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS *_qtest.cpp)
  if(NOT T_LABELS)
    set(T_LABELS gui)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Test)
  set(_env QT_QPA_PLATFORM=offscreen ${T_ENV})
  foreach(_src ${_srcs})
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} ${_src})
    set_target_properties(${_name} PROPERTIES AUTOMOC ON)
    target_compile_options(${_name} PRIVATE ${TESSIK_WARNINGS} ${TESSIK_TEST_OPTIMIZE})
    target_compile_definitions(${_name} PRIVATE ${T_DEFINES})
    target_link_libraries(${_name} PRIVATE ${T_DEPS} Qt6::Test)
    # The test's classes are moc'ed into the file that includes its .moc, so
    # the target's own moc unit is empty: loading the header would be its cost.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${_name}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    add_test(NAME ${_name} COMMAND ${_name})
    set_tests_properties(${_name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${_env}")
  endforeach()
endfunction()

# tessik_executable(NAME <name> SOURCES ... [DEPS ...]): a program of the
# project (a tool, a runner), built with the project's warnings.
function(tessik_executable)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${TESSIK_WARNINGS})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS})
endfunction()

# tessik_bench(NAME <name> SOURCES ... DEPS ...): a Google Benchmark program.
function(tessik_bench)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  tessik_executable(NAME ${T_NAME} SOURCES ${T_SOURCES} DEPS ${T_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# tessik_fuzz(NAME <name> [SOURCES ...] [DEPS ...]): a libFuzzer target beside
# the code it feeds (SOURCES defaults to <name>.cpp of the folder). Built only
# with TESSIK_FUZZ (scripts/fuzz: clang, address and undefined sanitizers); every
# fuzz program lands in <build>/fuzz, whichever folder declares it.
option(TESSIK_FUZZ "Build the libFuzzer targets" OFF)
function(tessik_fuzz)
  if(NOT TESSIK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT T_SOURCES)
    set(T_SOURCES ${T_NAME}.cpp)
  endif()
  tessik_executable(NAME ${T_NAME} SOURCES ${T_SOURCES} DEPS ${T_DEPS})
  target_compile_options(${T_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${T_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# tessik_xvfb_command(<var> <screen>): in <var> the command that runs a test
# program on an X server of its own (xvfb-run, screen "<w>x<h>x<depth>"), or
# nothing when xvfb-run is missing. Each call's server number starts its search
# for a free display at a number of its own: tests started together would
# otherwise take the same free number, and one of them finds no display.
find_program(TESSIK_XVFB_RUN xvfb-run)
set_property(GLOBAL PROPERTY TESSIK_XVFB_NEXT 100)
function(tessik_xvfb_command var screen)
  if(NOT TESSIK_XVFB_RUN)
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  get_property(_num GLOBAL PROPERTY TESSIK_XVFB_NEXT)
  math(EXPR _next "${_num} + 10")
  set_property(GLOBAL PROPERTY TESSIK_XVFB_NEXT ${_next})
  set(_cmd ${TESSIK_XVFB_RUN} -a -n ${_num} -s "-screen 0 ${screen}")
  # Under the leak checker the program keeps Mesa's software GL driver loaded
  # to the end: the driver leaves its blocks allocated when it is unloaded at
  # exit, and once unloaded they show as leaks of no library, which no
  # suppression can name. Loaded, its data still points at them.
  if(TESSIK_SANITIZE STREQUAL "address")
    find_file(TESSIK_SWRAST_DRI swrast_dri.so PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri NO_DEFAULT_PATH)
    if(TESSIK_SWRAST_DRI)
      list(APPEND _cmd env LD_PRELOAD=${TESSIK_SWRAST_DRI})
    endif()
  endif()
  set(${var} ${_cmd} PARENT_SCOPE)
endfunction()

# A Qt Quick test program drawn with Mesa's OpenGL on an X server of its own
# (a 640 x 480 screen), for what the offscreen platform's software renderer
# does not show: shaders, layers, the threaded render loop.
#   tessik_gl_xtest(<name> <source>)
function(tessik_gl_xtest name source)
  if(NOT TESSIK_XVFB_RUN)
    return()
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Quick Test)
  add_executable(${name} ${source})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_compile_options(${name} PRIVATE ${TESSIK_WARNINGS})
  target_link_libraries(${name} PRIVATE tessik_qml_modules Qt6::Quick Qt6::Test)
  tessik_xvfb_command(_xvfb 640x480x24)
  add_test(NAME ${name} COMMAND ${_xvfb} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QSG_RHI_BACKEND=opengl;LIBGL_ALWAYS_SOFTWARE=1")
endfunction()

# Appends "<property>=<value>" to the list <key> for each property of <target>
# that is set.
macro(_tessik_key_properties key target)
  foreach(_p ${ARGN})
    get_target_property(_v ${target} ${_p})
    if(_v)
      list(APPEND ${key} "${_p}=${_v}")
    endif()
  endforeach()
endmacro()

# What decides whether two programs can share a header: a hash of their
# folder's and their own definitions and options, with all that their
# libraries pass on.
function(_tessik_usage_key out target)
  get_target_property(_dir ${target} SOURCE_DIR)
  get_directory_property(_key DIRECTORY ${_dir} COMPILE_DEFINITIONS)
  get_directory_property(_opts DIRECTORY ${_dir} COMPILE_OPTIONS)
  list(APPEND _key ${_opts})
  _tessik_key_properties(_key ${target} COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES POSITION_INDEPENDENT_CODE)
  get_target_property(_queue ${target} LINK_LIBRARIES)
  set(_seen "")
  while(_queue)
    list(POP_FRONT _queue _dep)
    # Link-only dependencies pass on no compile usage.
    if(_dep MATCHES "^\\$<LINK_ONLY:" OR _dep IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_dep})
    if(NOT TARGET ${_dep})
      # A generator expression, a flag, a plain library or an imported target
      # made in another folder (pkg-config's): its text stands for what it
      # passes on.
      list(APPEND _key "${_dep}")
      continue()
    endif()
    get_target_property(_alias ${_dep} ALIASED_TARGET)
    if(_alias)
      list(APPEND _queue ${_alias})
      continue()
    endif()
    _tessik_key_properties(_key ${_dep} INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
                           INTERFACE_COMPILE_FEATURES INTERFACE_POSITION_INDEPENDENT_CODE)
    get_target_property(_libs ${_dep} INTERFACE_LINK_LIBRARIES)
    if(_libs)
      list(APPEND _queue ${_libs})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES _key)
  list(SORT _key)
  string(MD5 _hash "${_key}")
  set(${out} ${_hash} PARENT_SCOPE)
endfunction()

# The programs below <dir> that have no precompiled header of their own.
function(_tessik_programs out dir)
  get_directory_property(_targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  set(_programs "")
  foreach(_t ${_targets})
    get_target_property(_type ${_t} TYPE)
    get_target_property(_own ${_t} PRECOMPILE_HEADERS)
    get_target_property(_reuse ${_t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(_type STREQUAL "EXECUTABLE" AND NOT _own AND NOT _reuse)
      list(APPEND _programs ${_t})
    endif()
  endforeach()
  get_directory_property(_subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    _tessik_programs(_more ${_sub})
    list(APPEND _programs ${_more})
  endforeach()
  set(${out} ${_programs} PARENT_SCOPE)
endfunction()

# The programs' precompiled headers (test programs, benchmarks, tools), chosen
# once every target is known: tessik_share_program_headers() at the end of the
# top CMakeLists.txt. Programs built with the same definitions and options,
# their own and those their libraries pass on, share one header made by a
# target of its own (tessik_pch_<n>), whatever their folder: a program of one
# or two files pays for none, and the header is parsed once for all of them.
# The owner is an object library that no program depends on, so no program
# waits on another's build.
function(tessik_share_program_headers)
  if(NOT TESSIK_PCH)
    return()
  endif()
  _tessik_programs(_programs ${PROJECT_SOURCE_DIR})
  set(_keys "")
  foreach(_t ${_programs})
    _tessik_usage_key(_key ${_t})
    _tessik_unit_count(_units ${_t})
    if(NOT _key IN_LIST _keys)
      list(APPEND _keys ${_key})
      set(_members_${_key} "")
      set(_units_${_key} 0)
    endif()
    list(APPEND _members_${_key} ${_t})
    math(EXPR _units_${_key} "${_units_${_key}} + ${_units}")
  endforeach()
  set(_n 0)
  foreach(_key ${_keys})
    if(_units_${_key} LESS TESSIK_PCH_MIN_SOURCES)
      continue()
    endif()
    list(GET _members_${_key} 0 _first)
    set(_owner tessik_pch_${_n})
    math(EXPR _n "${_n} + 1")
    set(_src ${CMAKE_BINARY_DIR}/pch/${_owner}.cpp)
    file(CONFIGURE OUTPUT ${_src} CONTENT "// Owns a precompiled header that programs share (cmake/Tessik.cmake).\n")
    add_library(${_owner} OBJECT ${_src})
    # Built as the programs are: position-independent executables.
    set_target_properties(${_owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    # The first member's definitions, options and include folders with all
    # that its libraries pass on; linking nothing, it waits for no library.
    get_target_property(_dir ${_first} SOURCE_DIR)
    get_directory_property(_defs DIRECTORY ${_dir} COMPILE_DEFINITIONS)
    target_compile_definitions(${_owner} PRIVATE ${_defs} "$<TARGET_PROPERTY:${_first},COMPILE_DEFINITIONS>")
    target_compile_options(${_owner} PRIVATE -fPIE "$<TARGET_PROPERTY:${_first},COMPILE_OPTIONS>")
    target_include_directories(${_owner} PRIVATE "$<TARGET_PROPERTY:${_first},INCLUDE_DIRECTORIES>")
    target_precompile_headers(${_owner} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${TESSIK_PCH_HEADER}>")
    tessik_pch_cacheable(${_owner})
    foreach(_t ${_members_${_key}})
      target_precompile_headers(${_t} REUSE_FROM ${_owner})
    endforeach()
  endforeach()
endfunction()

# Generated sources of the targets built with -Werror get -Wno-error: those in
# the build tree the target lists, and the moc file AUTOMOC adds when the
# build system is generated. Run once the whole tree is configured.
function(tessik_exempt_generated)
  if(NOT TESSIK_WERROR)
    return()
  endif()
  set(_dirs ${PROJECT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subdirs})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
      get_target_property(_type ${_target} TYPE)
      if(_type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(_options ${_target} COMPILE_OPTIONS)
      if(NOT "${_options}" MATCHES "TESSIK_WERROR|-Werror>")
        continue()
      endif()
      get_target_property(_sources ${_target} SOURCES)
      get_target_property(_binary ${_target} BINARY_DIR)
      set(_generated ${_binary}/${_target}_autogen/mocs_compilation.cpp)
      foreach(_source IN LISTS _sources)
        if(IS_ABSOLUTE "${_source}" AND _source MATCHES "^${CMAKE_BINARY_DIR}/")
          list(APPEND _generated ${_source})
        endif()
      endforeach()
      set_source_files_properties(${_generated} TARGET_DIRECTORY ${_target} PROPERTIES COMPILE_OPTIONS -Wno-error)
    endforeach()
  endwhile()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tessik_exempt_generated)
