# The OpenCL program's text: .cl files compiled into the library that builds
# the program, in one table whose order is the order of the program's text.
#
#   tessik_kernel_program(TARGET <library> FILES <file.cl> ...)
#
# The files are given in program order: a file may use what the files before
# it define (the shared helpers come first). At build time each file is
# syntax-checked by clang as OpenCL C 1.2, with the files before it included,
# once as a GPU program sees it and with the CPU row code (-DTESSIK_ROW_SHAPE)
# for a plain, an AVX2 and an AVX-512 processor; then all of them are
# embedded, as bytes, into one generated source that defines opencl::ProgramFiles() (opencl/program_files.h).
# pocl's own clang first (Debian's pocl compiles with clang 15, which has
# builtins the processor-specific branches test for and clang 14 lacks).
find_program(TESSIK_CL_CHECKER NAMES clang-15 clang clang-16 clang-14)

function(tessik_kernel_program)
  cmake_parse_arguments(K "" "TARGET" "FILES" ${ARGN})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/program_files.cpp)
  set(_paths "")
  set(_stamps "")
  set(_before "")
  foreach(_file IN LISTS K_FILES)
    get_filename_component(_path ${_file} ABSOLUTE)
    list(APPEND _paths ${_path})
    if(TESSIK_CL_CHECKER)
      get_filename_component(_name ${_file} NAME_WE)
      set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/cl_checked/${_name}.stamp)
      set(_includes "")
      foreach(_prior IN LISTS _before)
        list(APPEND _includes -include ${_prior})
      endforeach()
      set(_check ${TESSIK_CL_CHECKER} -x cl -cl-std=CL1.2 -Xclang -finclude-default-header
        -fsyntax-only -Werror)
      add_custom_command(OUTPUT ${_stamp}
        COMMAND ${_check} ${_includes} ${_path}
        COMMAND ${_check} -DTESSIK_ROW_SHAPE ${_includes} ${_path}
        # The row code's processor-specific branches, as pocl compiles them for an AVX2 machine.
        COMMAND ${_check} -DTESSIK_ROW_SHAPE -mavx2 -mfma ${_includes} ${_path}
        # And for an AVX-512 machine, as pocl's skylake-avx512 build takes it.
        COMMAND ${_check} -DTESSIK_ROW_SHAPE -mavx512f -mavx512bw -mavx512dq -mavx512vl -mfma ${_includes} ${_path}
        COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
        DEPENDS ${_path} ${_before}
        COMMENT "Checking OpenCL C ${_file}"
        VERBATIM)
      list(APPEND _stamps ${_stamp})
    endif()
    list(APPEND _before ${_path})
  endforeach()
  if(NOT TESSIK_CL_CHECKER)
    message(WARNING "clang not found: the OpenCL C files are embedded unchecked")
  endif()
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} "-DFILES=${_paths}"
      -P ${PROJECT_SOURCE_DIR}/cmake/embed_kernels.cmake
    DEPENDS ${_paths} ${_stamps} ${PROJECT_SOURCE_DIR}/cmake/embed_kernels.cmake
    COMMENT "Embedding the OpenCL program's files"
    VERBATIM)
  target_sources(${K_TARGET} PRIVATE ${_out})
  set_source_files_properties(${_out} TARGET_DIRECTORY ${K_TARGET} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
