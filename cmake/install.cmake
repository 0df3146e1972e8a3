# Installed layout and the Debian package.
#
#   cmake --install build --prefix /usr        (DESTDIR=... for a staging tree)
#   cd build && cpack -G DEB
#
# Programs go to <prefix>/bin, the systemd unit to <prefix>/lib/systemd/system,
# the service user's declaration to <prefix>/lib/sysusers.d, the example
# settings and connection files to /etc/zevo (<prefix>/etc/zevo for a prefix
# other than /usr). The unit names the programs' installed path, so it is
# written at install time, when the prefix is known.

# The programs' targets are made by files included after this one: their
# install rules are added once the whole project has been read.
function(zevo_instalar_programas)
  set(programas "")
  foreach(prog zevo zevo-term zevo-scale zevo-balanca)
    if(TARGET ${prog})
      list(APPEND programas ${prog})
    endif()
  endforeach()
  if(programas)
    install(TARGETS ${programas} RUNTIME DESTINATION bin)
  endif()
endfunction()
cmake_language(DEFER CALL zevo_instalar_programas)

set(ZEVO_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

install(CODE "set(ZEVO_PACKAGING_DIR \"${ZEVO_PACKAGING_DIR}\")
set(ZEVO_UNIT_OUT \"${CMAKE_CURRENT_BINARY_DIR}/packaging/zevo.service\")")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_zevo_etc "/etc")
  else()
    set(_zevo_etc "${CMAKE_INSTALL_PREFIX}/etc")
  endif()
  set(ZEVO_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
  configure_file("${ZEVO_PACKAGING_DIR}/zevo.service.in" "${ZEVO_UNIT_OUT}" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
       TYPE FILE FILES "${ZEVO_UNIT_OUT}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/sysusers.d"
       TYPE FILE RENAME zevo.conf FILES "${ZEVO_PACKAGING_DIR}/zevo.sysusers")
  # Example files: an existing settings or connection file is never replaced.
  foreach(_f zevo.ini Conexao.txt)
    if(EXISTS "$ENV{DESTDIR}${_zevo_etc}/zevo/${_f}")
      message(STATUS "Keeping: $ENV{DESTDIR}${_zevo_etc}/zevo/${_f}")
    else()
      file(INSTALL DESTINATION "${_zevo_etc}/zevo" TYPE FILE
           PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
           FILES "${ZEVO_PACKAGING_DIR}/${_f}")
    endif()
  endforeach()
]])
install(FILES ${ZEVO_PACKAGING_DIR}/README-install.md DESTINATION share/doc/zevo)

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zevo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kelvarin")
set(CPACK_PACKAGE_CONTACT "ZEvo <zevo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZEvo - servidor de microterminais para restaurantes")
set(CPACK_PACKAGE_DESCRIPTION
    "Serves restaurant micro-terminals (VT100, STX/ETX, PMTG, SB100) over TCP and records\nthe orders in the shop's Firebird database. Runs as a systemd service with a local\nstatus page.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Installed with DESTDIR into the staging tree, so /etc stays /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The runtime libraries actually linked, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The embedded engine is loaded at run time, not linked: a local database
# (and --demo) needs it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-server-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${ZEVO_PACKAGING_DIR}/debian/postinst;${ZEVO_PACKAGING_DIR}/debian/prerm;${ZEVO_PACKAGING_DIR}/debian/postrm;${ZEVO_PACKAGING_DIR}/debian/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
