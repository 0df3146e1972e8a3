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

set(ZEVO_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(ZEVO_CHANGELOG ${ZEVO_PACKAGING_DIR}/debian/changelog)

# Each program's manual page (section 1) is written from its --help text
# when it is installed, under the name and one-line summary given here.
set(ZEVO_MAN_RESUMO_zevo "servidor de microterminais para restaurantes")
set(ZEVO_MAN_RESUMO_zevo-term "micro-terminal simulator for testing a terminal server")
set(ZEVO_MAN_RESUMO_zevo-scale "simulador de balança para testes, num pseudo-terminal ou porta TCP")
set(ZEVO_MAN_RESUMO_zevo-balanca "lê o peso de uma balança ligada a este computador")
find_program(ZEVO_PYTHON3 NAMES python3)
if(ZEVO_TESTS AND ZEVO_PYTHON3)
  add_test(NAME service_manual_pages
           COMMAND ${ZEVO_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/service/help_to_man_test.py)
  set_tests_properties(service_manual_pages PROPERTIES LABELS service TIMEOUT 120
    ENVIRONMENT "ZEVO_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}")
endif()

function(zevo_instalar_manuais programas)
  if(NOT ZEVO_PYTHON3)
    message(WARNING "python3 not found: the programs' manual pages are not installed")
    return()
  endif()
  string(REPLACE ";" "," todos "${programas}")
  foreach(prog IN LISTS programas)
    set(pagina "${CMAKE_BINARY_DIR}/man/${prog}.1.gz")
    set(extra "")
    if(EXISTS "${ZEVO_PACKAGING_DIR}/${prog}.man-extra")
      set(extra "--extra \"${ZEVO_PACKAGING_DIR}/${prog}.man-extra\"")
    endif()
    install(CODE "
      execute_process(
        COMMAND \"${ZEVO_PYTHON3}\" \"${ZEVO_PACKAGING_DIR}/help_to_man.py\"
          --program \"$<TARGET_FILE:${prog}>\" --name ${prog}
          --summary \"${ZEVO_MAN_RESUMO_${prog}}\" --version \"zevo ${PROJECT_VERSION}\"
          --changelog \"${ZEVO_CHANGELOG}\" --see-also ${todos} ${extra}
          --output \"${pagina}\"
        RESULT_VARIABLE _zevo_r)
      if(_zevo_r)
        message(FATAL_ERROR \"manual page of ${prog}: ${pagina} not written (\${_zevo_r})\")
      endif()
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/man/man1\" TYPE FILE
           FILES \"${pagina}\")")
  endforeach()
endfunction()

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
    zevo_instalar_manuais("${programas}")
  endif()
endfunction()
cmake_language(DEFER CALL zevo_instalar_programas)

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
install(FILES ${ZEVO_PACKAGING_DIR}/README-install.md ${ZEVO_PACKAGING_DIR}/debian/copyright
        DESTINATION share/doc/zevo)
# The lintian overrides say why the package's files differ from the usual
# (the 0640 files in /etc/zevo).
install(FILES ${ZEVO_PACKAGING_DIR}/debian/lintian-overrides DESTINATION share/lintian/overrides
        RENAME zevo)
# The changelog, compressed as Debian wants it: no name, no time stamp, so the
# same sources give the same bytes.
install(CODE "set(ZEVO_CHANGELOG \"${ZEVO_CHANGELOG}\")
set(ZEVO_CHANGELOG_GZ \"${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz\")")
install(CODE [[
  get_filename_component(_zevo_dir "${ZEVO_CHANGELOG_GZ}" DIRECTORY)
  file(MAKE_DIRECTORY "${_zevo_dir}")
  execute_process(COMMAND gzip -9n -c "${ZEVO_CHANGELOG}" OUTPUT_FILE "${ZEVO_CHANGELOG_GZ}"
                  RESULT_VARIABLE _zevo_r)
  if(_zevo_r)
    message(FATAL_ERROR "gzip of ${ZEVO_CHANGELOG} failed (${_zevo_r})")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/zevo" TYPE FILE
       FILES "${ZEVO_CHANGELOG_GZ}")
]])

# The package's version is the project's and the Debian revision of the
# changelog's latest entry: "zevo (0.1.0-1) ...". An entry for another version
# leaves the revision at 1, and the package check then reports the mismatch.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEVO_CHANGELOG})
file(STRINGS ${ZEVO_CHANGELOG} _zevo_entrada LIMIT_COUNT 1)
set(ZEVO_DEBIAN_REVISAO 1)
if(_zevo_entrada MATCHES "^zevo \\(([^)]+)-([^)-]+)\\)" AND CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  set(ZEVO_DEBIAN_REVISAO ${CMAKE_MATCH_2})
else()
  message(WARNING "${ZEVO_CHANGELOG}: the latest entry (${_zevo_entrada}) is not for version "
                  "${PROJECT_VERSION}")
endif()

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zevo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kelvarin")
set(CPACK_PACKAGE_CONTACT "ZEvo <suporte@zevo.com.br>")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZEVO_DEBIAN_REVISAO})
# The synopsis does not repeat the package's name; no line passes 80 columns.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "order-taking server for restaurant micro-terminals")
set(CPACK_PACKAGE_DESCRIPTION
    "ZEvo serves the micro-terminals waiters take orders on (VT100, STX/ETX,
PMTG and SB100 models) over TCP and records each ordered item in the
shop's Firebird database. It runs as a systemd service with a local
status page. The package also holds zevo-term, a terminal simulator, and
zevo-scale and zevo-balanca, tools for trying out scales.")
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
