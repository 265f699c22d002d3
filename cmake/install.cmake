include(CMakePackageConfigHelpers)

# Components, one Debian package each (cmake/packaging.cmake): runtime is the
# shared object, development what a host is built with.
install(TARGETS kavel EXPORT kavelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/kavel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT kavelTargets NAMESPACE kavel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavel
  COMPONENT development)

configure_package_config_file(cmake/kavelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kavelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kavelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kavelConfig.cmake ${PROJECT_BINARY_DIR}/kavelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavel COMPONENT development)

# kavel.pc finds the prefix from its own place, so an installed tree can be
# moved; the way up depends on the depth of the library directory
# ("lib" or "lib/x86_64-linux-gnu").
file(RELATIVE_PATH KAVEL_PC_PREFIX_FROM_PCFILEDIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/kavel.pc.in ${PROJECT_BINARY_DIR}/kavel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kavel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# The Python package, for the python3-kavel Debian package: where Debian's
# Python 3 interpreters all look for packaged modules (relative to the
# prefix). It finds libkavel.so.1 through the system's loader.
set(KAVEL_PYTHON_INSTALL_DIR lib/python3/dist-packages
  CACHE STRING "Directory of the Python package, relative to the prefix")
file(GLOB kavel_python_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/kavel/*.py)
install(FILES ${kavel_python_modules} ${PROJECT_SOURCE_DIR}/python/kavel/py.typed
  DESTINATION ${KAVEL_PYTHON_INSTALL_DIR}/kavel COMPONENT python)
