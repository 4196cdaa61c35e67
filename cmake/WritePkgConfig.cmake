# Runs at install time (see Install.cmake): fills slu.pc.in for the prefix
# being installed into. Relative directories are given relative to ${prefix}
# inside the file.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${SLU_PC_${dir}}")
    set(SLU_PC_FULL_${dir} "${SLU_PC_${dir}}")
  else()
    set(SLU_PC_FULL_${dir} "\${prefix}/${SLU_PC_${dir}}")
  endif()
endforeach()
set(SLU_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file("${SLU_PC_TEMPLATE}" "${SLU_PC_OUTPUT}" @ONLY)
