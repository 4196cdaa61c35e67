# Writes a linker version script that exports exactly the functions the public
# header declares (the lines that start with SLU_API), and hides the rest.
function(slu_write_export_map header output)
  file(STRINGS "${header}" lines REGEX "^SLU_API ")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^SLU_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(.*$" "\\1" name "${line}")
    string(APPEND names "    ${name};\n")
  endforeach()
  file(WRITE "${output}.tmp" "SLU_1 {\n  global:\n${names}  local:\n    *;\n};\n")
  configure_file("${output}.tmp" "${output}" COPYONLY)
endfunction()
