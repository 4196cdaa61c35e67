# What the Windows DLL carries for its callers besides libslu.dll.a (included
# by Install.cmake in a Windows build, once the slu target exists):
#  - libslu.def, the module-definition file of the exports: the functions of
#    the public headers, undecorated in both DLLs (they are __cdecl);
#  - libslu.lib, the import library for MSVC's linker, made from the .def
#    with LLVM's dlltool (Debian's llvm);
#  - a version resource in the DLL: file and product version, product name.
# The .def and the .lib stand beside libslu.dll.a, in the build tree (the
# folder of the slu target's import library) and in the installed lib/.
# SLU_WINDOWS_CHECKS_REQUIRED (scripts/test-windows sets it) makes a missing
# llvm-dlltool an error instead of a warning. tests/windows includes it
# first, for the paths it sets; later includes do nothing.
include_guard(GLOBAL)
option(SLU_WINDOWS_CHECKS_REQUIRED "Fail the configuration when a tool of the Windows checks is missing" OFF)

set(SLU_DEF_FILE ${PROJECT_BINARY_DIR}/src/libslu.def)
set(slu_def_headers ${PROJECT_SOURCE_DIR}/include/slu/slu.h ${PROJECT_SOURCE_DIR}/include/slu/slu_sim.h)
include(${CMAKE_CURRENT_LIST_DIR}/ExportMap.cmake)
slu_public_functions(slu_def_functions ${slu_def_headers})
set(slu_def_names "")
foreach(name IN LISTS slu_def_functions)
  string(APPEND slu_def_names "    ${name}\n")
endforeach()
file(WRITE "${SLU_DEF_FILE}.tmp" "LIBRARY libslu.dll\nEXPORTS\n${slu_def_names}")
configure_file("${SLU_DEF_FILE}.tmp" "${SLU_DEF_FILE}" COPYONLY)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(SLU_DLLTOOL_MACHINE i386:x86-64)
else()
  set(SLU_DLLTOOL_MACHINE i386)
endif()
find_program(SLU_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(SLU_LLVM_DLLTOOL)
  set(SLU_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/src/libslu.lib)
  add_custom_command(OUTPUT ${SLU_MSVC_IMPORT_LIBRARY}
    COMMAND ${SLU_LLVM_DLLTOOL} -m ${SLU_DLLTOOL_MACHINE} -D libslu.dll -d ${SLU_DEF_FILE} -l ${SLU_MSVC_IMPORT_LIBRARY}
    DEPENDS ${SLU_DEF_FILE}
    COMMENT "Making libslu.lib, the import library for MSVC"
    VERBATIM)
  add_custom_target(slu_msvc_import_library ALL DEPENDS ${SLU_MSVC_IMPORT_LIBRARY})
  install(FILES ${SLU_DEF_FILE} ${SLU_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  set(SLU_MSVC_IMPORT_LIBRARY "")
  if(SLU_WINDOWS_CHECKS_REQUIRED)
    message(FATAL_ERROR "llvm-dlltool not found: libslu.lib cannot be made (Debian package llvm)")
  endif()
  message(WARNING "llvm-dlltool not found: libslu.lib, the import library for MSVC, is not made (Debian package llvm)")
  install(FILES ${SLU_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The version resource, from the project's version.
set(SLU_RC_FILE ${PROJECT_BINARY_DIR}/src/slu_version.rc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/slu_version.rc.in ${SLU_RC_FILE} @ONLY)
target_sources(slu PRIVATE ${SLU_RC_FILE})
