# Addresses of the maker's services, fixed when the core is built. The relay
# password has no default: give it at configure time
# (-DSURVANE_SMTP_PASSWORD=...); it lands only in the build folder's
# generated header and cache, never in the sources.
set(SURVANE_UPDATE_MANIFEST_URL "https://updates.tarvik.com/updates/survane/linux_version.txt"
  CACHE STRING "Update manifest URL (https)")
# The Debian package that cmake/package.cmake builds, under Debian's name
# "{package}_{version}_{architecture}.deb".
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE SURVANE_DEB_ARCH
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT SURVANE_DEB_ARCH)
  set(SURVANE_DEB_ARCH amd64)
endif()
set(SURVANE_PACKAGE_STEM sonavel-survane_${PROJECT_VERSION}_${SURVANE_DEB_ARCH})
set(SURVANE_PACKAGE_FILE ${SURVANE_PACKAGE_STEM}.deb)
set(SURVANE_UPDATE_DOWNLOAD_URL "https://updates.tarvik.com/updates/survane/${SURVANE_PACKAGE_FILE}"
  CACHE STRING "Installer URL used when the manifest names none")
# Build folders configured before the package existed cached a name that
# the installer check (".deb" on Linux) refuses.
if(SURVANE_UPDATE_DOWNLOAD_URL MATCHES "/Pelandor_Setup\\.exe$")
  set(SURVANE_UPDATE_DOWNLOAD_URL "https://updates.tarvik.com/updates/survane/${SURVANE_PACKAGE_FILE}"
    CACHE STRING "Installer URL used when the manifest names none" FORCE)
endif()
set(SURVANE_FEEDBACK_TO "feedback@tarvik.com" CACHE STRING "Recipient of the feedback mail")
set(SURVANE_SMTP_HOST "smtp.tarvik.com" CACHE STRING "SMTP relay (implicit TLS, port 465)")
set(SURVANE_SMTP_USER "survane@tarvik.com" CACHE STRING "SMTP relay user name")
set(SURVANE_SMTP_PASSWORD "" CACHE STRING "SMTP relay password (kept out of the sources)")
mark_as_advanced(SURVANE_SMTP_PASSWORD)

# Values become C++ string literals.
function(survane_cxx_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
survane_cxx_literal(SURVANE_UPDATE_MANIFEST_URL_LITERAL "${SURVANE_UPDATE_MANIFEST_URL}")
survane_cxx_literal(SURVANE_UPDATE_DOWNLOAD_URL_LITERAL "${SURVANE_UPDATE_DOWNLOAD_URL}")
survane_cxx_literal(SURVANE_FEEDBACK_TO_LITERAL "${SURVANE_FEEDBACK_TO}")
survane_cxx_literal(SURVANE_SMTP_HOST_LITERAL "${SURVANE_SMTP_HOST}")
survane_cxx_literal(SURVANE_SMTP_USER_LITERAL "${SURVANE_SMTP_USER}")
survane_cxx_literal(SURVANE_SMTP_PASSWORD_LITERAL "${SURVANE_SMTP_PASSWORD}")

set(SURVANE_SERVICE_SETTINGS_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/service_settings.h.in
  ${SURVANE_SERVICE_SETTINGS_DIR}/http/service_settings.h @ONLY)
target_include_directories(survane_core PRIVATE ${SURVANE_SERVICE_SETTINGS_DIR})
