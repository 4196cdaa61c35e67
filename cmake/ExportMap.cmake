# The functions the public headers declare: the names of the lines that
# start with SLU_API, in the headers' order.
#   slu_public_functions(OUT_VAR HEADER...)
function(slu_public_functions out_var)
  set(found "")
  foreach(header IN LISTS ARGN)
    file(STRINGS "${header}" lines REGEX "^SLU_API ")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^SLU_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(.*$" "\\1" name "${line}")
      list(APPEND found ${name})
    endforeach()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# Writes a linker version script that exports exactly the functions the public
# headers declare, and hides the rest.
#   slu_write_export_map(OUTPUT HEADER...)
function(slu_write_export_map output)
  slu_public_functions(functions ${ARGN})
  set(names "")
  foreach(name IN LISTS functions)
    string(APPEND names "    ${name};\n")
  endforeach()
  file(WRITE "${output}.tmp" "SLU_1 {\n  global:\n${names}  local:\n    *;\n};\n")
  configure_file("${output}.tmp" "${output}" COPYONLY)
endfunction()
