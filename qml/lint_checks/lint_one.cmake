# Lints one document with the import folders the all_qmllint target uses and
# checks the outcome: cmake -DQMLLINT=<program> -DIMPORTS=<folders, "|" between>
#   -DDOCUMENT=<file> [-DREFUSE=<regular expression>] -P lint_one.cmake
# Without REFUSE the document must lint clean (exit 0, nothing printed); with
# it the lint must fail and print a line matching REFUSE.
string(REPLACE "|" ";" _folders "${IMPORTS}")
set(_args --bare)
foreach(_folder ${_folders})
  list(APPEND _args -I ${_folder})
endforeach()
execute_process(COMMAND ${QMLLINT} ${_args} ${DOCUMENT}
  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
message("${_output}")
if(NOT DEFINED REFUSE)
  if(NOT _result EQUAL 0 OR NOT _output STREQUAL "")
    message(FATAL_ERROR "the lint refused ${DOCUMENT} (exit ${_result})")
  endif()
elseif(_result EQUAL 0)
  message(FATAL_ERROR "the lint took ${DOCUMENT}")
elseif(NOT _output MATCHES "${REFUSE}")
  message(FATAL_ERROR "the lint failed on ${DOCUMENT} (exit ${_result}) without saying: ${REFUSE}")
endif()
