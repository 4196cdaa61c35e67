# What `cmake --install` puts on a test station: the public header, the shared
# library (with its SONAME), the slu tool with its man page and bash
# completion when it is built, a CMake package
# (find_package(slu) gives slu::slu) and a pkg-config file. The static core
# and the tests stay in the build tree.
include(CMakePackageConfigHelpers)

set(SLU_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/slu)

install(FILES ${PROJECT_SOURCE_DIR}/include/slu/slu.h ${PROJECT_SOURCE_DIR}/include/slu/slu_sim.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/slu)
# The station service's protocol, for clients in any language.
install(FILES ${PROJECT_SOURCE_DIR}/proto/slu/v1/slu.proto DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/slu/v1)

install(TARGETS slu EXPORT sluTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET slu_cli)
  # The tool finds the library next to it wherever the prefix lies.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(slu_tool_rpath "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH slu_tool_rel "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set(slu_tool_rpath "$ORIGIN/${slu_tool_rel}")
  endif()
  if(NOT APPLE AND NOT WIN32)
    set_target_properties(slu_cli PROPERTIES INSTALL_RPATH "${slu_tool_rpath}")
  endif()
  install(TARGETS slu_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Its man page and bash completion, where a Unix tool's are looked for.
  if(SLU_MAN_PAGE)
    install(FILES ${SLU_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  if(NOT WIN32)
    install(FILES ${SLU_BASH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME slu)
  endif()
endif()

if(TARGET slud)
  # slud, its man page and its systemd unit, whose ExecStart names the
  # installed slud.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(slud_rpath "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH slud_rel "/prefix/${CMAKE_INSTALL_SBINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set(slud_rpath "$ORIGIN/${slud_rel}")
  endif()
  set_target_properties(slud PROPERTIES INSTALL_RPATH "${slud_rpath}")
  install(TARGETS slud RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  if(SLUD_MAN_PAGE)
    install(FILES ${SLUD_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  endif()
  # Written at install time, so that it names the prefix actually installed
  # into, as slu.pc does.
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/service/slud.service\" slud_unit)
    string(REPLACE \"/usr/sbin/slud\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/slud\" slud_unit \"\${slud_unit}\")
    file(WRITE \"${PROJECT_BINARY_DIR}/slud.service\" \"\${slud_unit}\")
  ")
  install(FILES ${PROJECT_BINARY_DIR}/slud.service DESTINATION lib/systemd/system)
endif()

install(EXPORT sluTargets
  NAMESPACE slu::
  FILE sluTargets.cmake
  DESTINATION ${SLU_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/sluConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sluConfig.cmake
  INSTALL_DESTINATION ${SLU_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sluConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sluConfig.cmake ${PROJECT_BINARY_DIR}/sluConfigVersion.cmake
  DESTINATION ${SLU_CMAKE_PACKAGE_DIR})

# slu.pc is written at install time, so that it names the prefix actually
# installed into (cmake --install --prefix overrides the configured one).
install(CODE "
  set(SLU_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/slu.pc.in\")
  set(SLU_PC_OUTPUT \"${PROJECT_BINARY_DIR}/slu.pc\")
  set(SLU_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(SLU_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(SLU_PC_VERSION \"${PROJECT_VERSION}\")
  set(SLU_PC_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/WritePkgConfig.cmake\")
")
install(FILES ${PROJECT_BINARY_DIR}/slu.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Windows DLL's .def, its import library for MSVC and its version
# resource.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDll.cmake)
endif()
