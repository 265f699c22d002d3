include(CMakePackageConfigHelpers)

install(TARGETS kavel EXPORT kavelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/kavel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kavelTargets NAMESPACE kavel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavel)

configure_package_config_file(cmake/kavelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kavelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kavelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kavelConfig.cmake ${PROJECT_BINARY_DIR}/kavelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavel)

configure_file(cmake/kavel.pc.in ${PROJECT_BINARY_DIR}/kavel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kavel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
