# mathcomp_install_engine(target include_dir): what an installed prefix needs
# to build on the engine: the library, its headers, a CMake package
# (mathcomp::mathcomp) and a pkg-config file.
include(CMakePackageConfigHelpers)

function(mathcomp_install_engine target include_dir)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    # Only the public API is exported: internals live in mathcomp::detail or in
    # unnamed namespaces, and the version script keeps them local.
    set(script ${PROJECT_SOURCE_DIR}/cmake/mathcomp.map)
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}
      LINK_DEPENDS ${script})
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}" "LINKER:--no-undefined")
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME mathcomp)

  set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/mathcomp)
  install(TARGETS ${target} EXPORT mathcompTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
      NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
  install(DIRECTORY ${include_dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development FILES_MATCHING PATTERN "*.h")
  install(EXPORT mathcompTargets NAMESPACE mathcomp:: DESTINATION ${cmakedir}
    COMPONENT development)

  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mathcompConfig.cmake.in
    ${PROJECT_BINARY_DIR}/mathcompConfig.cmake INSTALL_DESTINATION ${cmakedir})
  # 0.x: a new minor version may break the API.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/mathcompConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/mathcompConfig.cmake ${PROJECT_BINARY_DIR}/mathcompConfigVersion.cmake
    DESTINATION ${cmakedir} COMPONENT development)

  # The .pc file finds its prefix from its own place, so a moved prefix works.
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
  string(REGEX REPLACE "/$" "" pc_prefix "${pc_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/mathcomp.pc.in ${PROJECT_BINARY_DIR}/mathcomp.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/mathcomp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endfunction()
