# Writes the library's table of result-code names and texts from the public
# header's enumeration of result codes: one line per code, NAME = VALUE, with
# a comment that starts with the code's text in quotes. A code line without its text
# stops the configuration, so no code can be added without one.
function(slu_write_result_texts header output)
  file(STRINGS "${header}" lines REGEX "^ *SLU_(OK|ERR_[A-Z0-9_]+) *= *-?[0-9]+")
  set(rows "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ *(SLU_[A-Z0-9_]+) *= *-?[0-9]+,? */\\*\\*?<? *\"([^\"]+)\"")
      message(FATAL_ERROR "${header}: a result code without its text in quotes: ${line}")
    endif()
    string(APPEND rows "    {${CMAKE_MATCH_1}, \"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_2}\"},\n")
  endforeach()
  if(rows STREQUAL "")
    message(FATAL_ERROR "${header}: no result codes found")
  endif()
  file(WRITE "${output}.tmp" "// Made from the result codes of slu/slu.h; do not edit.\n${rows}")
  configure_file("${output}.tmp" "${output}" COPYONLY)
endfunction()
