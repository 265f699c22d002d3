# Debian packages, made with `cpack -G DEB` in the build directory, one per
# install component:
#   runtime     -> libkavel1     the shared object and its SONAME link
#   development -> libkavel-dev  header, kavel.pc, the CMake package, libkavel.so
#   cli         -> kavel         the command and everything installed beside it
#   python      -> python3-kavel the Python package, over libkavel1
# Each carries /usr/share/doc/<package>/copyright and changelog.Debian.gz.

set(KAVEL_PACKAGE_MAINTAINER "kavel maintainers <maintainers@kavel.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")

# The changelog names the package version; its upstream part must be the
# project's, so a release cannot ship with a stale changelog.
set(kavel_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kavel_changelog})
file(STRINGS ${kavel_changelog} kavel_changelog_top LIMIT_COUNT 1)
if(NOT kavel_changelog_top MATCHES "^kavel \\(([^-]+)-([0-9]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: first line is not 'kavel (<version>-<revision>) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog: newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set(kavel_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

# Debian wants the changelog compressed at the highest level, without the
# name and time stamp that gzip stores by default.
find_program(KAVEL_GZIP gzip REQUIRED)
set(kavel_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND ${KAVEL_GZIP} -9 -n -c ${kavel_changelog}
  OUTPUT_FILE ${kavel_changelog_gz} COMMAND_ERROR_IS_FATAL ANY)

set(kavel_components runtime development cli python)
set(kavel_package_names libkavel1 libkavel-dev kavel python3-kavel)
foreach(component package IN ZIP_LISTS kavel_components kavel_package_names)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${kavel_changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT ${component})
endforeach()

# Files of any other component would reach no package: say so here, and
# leave the list where the package check (tests/package/debian_packages.sh)
# fails on it.
get_cmake_property(kavel_installed_components COMPONENTS)
set(kavel_unpackaged ${kavel_installed_components})
# kavel-gui (component gui) has no package of its own yet, on purpose.
list(REMOVE_ITEM kavel_unpackaged ${kavel_components} gui)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/unpackaged-components.txt "${kavel_unpackaged}")
if(kavel_unpackaged)
  message(WARNING "install components in no Debian package (see cmake/packaging.cmake): ${kavel_unpackaged}")
endif()

set(CPACK_PACKAGE_NAME kavel)
set(CPACK_PACKAGE_VENDOR "the kavel authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The licence, MIT (SPDX), as text for the generators that show one and as
# a name for those with a field; a Debian package says it in its copyright
# file (packaging/debian/copyright, "Expat" in Debian's words).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KAVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${kavel_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

# libc6 and the like come from dpkg-shlibdeps; libkavel.so.1 is looked up in
# the build tree, where the library is built, since its package is not
# installed while the packages are made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# libcurl.so.4 and libzip.so.4 are opened at their first use, not linked, so
# no tool can find them: they are declared by hand (Debian's packages of
# those two file names).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libcurl4, libzip4")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The loader's cache is refreshed by dpkg's trigger, once per run; the
# postinst and postrm that CPack adds to call ldconfig as well are taken out
# again once the packages are made.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/libkavel1/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/drop_ldconfig_scripts.cmake)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkavel1 (= ${kavel_deb_version})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libkavel1 (= ${kavel_deb_version})")
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
# Pure Python, byte-compiled for the installed interpreters by its postinst
# and cleaned by its prerm, as Debian's Python packages are.
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9), libkavel1 (= ${kavel_deb_version})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/python3-kavel/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/python3-kavel/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# One synopsis for the four, since CPack puts the same summary first in
# each; the first paragraph says what each package holds.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manage several Python interpreter versions for one user")
set(kavel_about
  "kavel installs python.org's Windows x86-64 embeddable packages of chosen\n"
  "Python releases into one storage tree per user, keeps one of them active,\n"
  "reads the version a project asks for, and writes virtual environments.\n"
  "On Linux those interpreters do not run natively: the packages are for\n"
  "preparing Windows bundles and installers, for Wine, and for front ends.\n")
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "This package holds the shared library, which has a plain C interface.\n\n" ${kavel_about})
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "This package holds the C header, the pkg-config file and the CMake\n"
  "package for building hosts of the library.\n\n" ${kavel_about})
string(CONCAT CPACK_DEBIAN_CLI_DESCRIPTION
  "This package holds the kavel command.\n\n" ${kavel_about})
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
  "This package holds the Python 3 module kavel, which drives the library\n"
  "through ctypes.\n\n" ${kavel_about})

include(CPack)
