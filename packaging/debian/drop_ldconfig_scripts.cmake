# Run by CPack once the Debian packages are made (CPACK_POST_BUILD_SCRIPTS).
# CPack gives every package with a shared object in /usr/lib a postinst and
# a postrm that call ldconfig; libkavel1's trigger ("activate-noawait
# ldconfig") already has dpkg run it, once per run, which is all Debian's
# policy asks for. Both scripts are taken out of libkavel1 again, only when
# they are exactly that call, so a script with more in it is never lost.
find_program(KAVEL_DPKG_DEB dpkg-deb REQUIRED)
set(kavel_ldconfig_script_pattern
  "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n$")

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^libkavel1_.*\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${KAVEL_DPKG_DEB} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(NOT EXISTS ${tree}/DEBIAN/${script})
      continue()
    endif()
    file(READ ${tree}/DEBIAN/${script} text)
    if(NOT text MATCHES "${kavel_ldconfig_script_pattern}")
      message(FATAL_ERROR "${name}: DEBIAN/${script} does more than call ldconfig:\n${text}")
    endif()
    file(REMOVE ${tree}/DEBIAN/${script})
  endforeach()
  execute_process(COMMAND ${KAVEL_DPKG_DEB} --root-owner-group -Zgzip --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
