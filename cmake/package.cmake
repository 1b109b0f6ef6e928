# Installation and the Debian package: the executable (with
# cap_net_bind_service for PTP's ports 319 and 320), a desktop entry and
# the page's logo as its icon. `cpack -G DEB` in the build folder writes
# SURVANE_PACKAGE_FILE, the name that the update check downloads.
include(GNUInstallDirs)

set(SURVANE_APP_ID com.tarvik.sonavel.survane)
install(TARGETS survane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/${SURVANE_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/ui/public/favicon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${SURVANE_APP_ID}.svg)

# A direct install (no DESTDIR) grants the capability at once; a staged one
# (DESTDIR, the package) leaves it to whoever places the files, since
# archives do not carry it: the package's postinst sets it.
install(CODE [[
  set(exe "${CMAKE_INSTALL_PREFIX}/bin/survane")
  if("$ENV{DESTDIR}" STREQUAL "")
    find_program(SURVANE_SETCAP setcap PATHS /usr/sbin /sbin)
    if(SURVANE_SETCAP)
      execute_process(COMMAND ${SURVANE_SETCAP} cap_net_bind_service=+ep ${exe} RESULT_VARIABLE rc)
    else()
      set(rc "setcap not found")
    endif()
    if(NOT rc EQUAL 0)
      message(WARNING "${exe} has no cap_net_bind_service (${rc}): PTP clocks (UDP 319/320) are seen only "
        "when it runs as root. Grant it as root: setcap cap_net_bind_service=+ep ${exe}")
    else()
      message(STATUS "Granted cap_net_bind_service to ${exe}")
    endif()
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonavel-survane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tarvik)
set(CPACK_PACKAGE_CONTACT "Tarvik <feedback@tarvik.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AoIP stream discovery and local monitor — AES67 / RAVENNA / Dante / Axia Livewire")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SURVANE_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every program the application starts: setcap for the postinst; xdg-utils
# for opening web pages and installers; net-tools for arp, the MAC look-up
# of device admission (priority optional on Debian, so often missing).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, xdg-utils, net-tools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/package/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_FILE_NAME ${SURVANE_PACKAGE_STEM})
include(CPack)
