# The one version source: project(sonavel_survane VERSION ...) in the top
# CMakeLists.txt. The core's generated header survane/version.h carries it to
# the C++ code; the page's build reads the same line (ui/build/version.ts).
# Included from cmake/common.cmake; a build of its own (fuzz/) reads the
# top project line itself.
if(NOT DEFINED sonavel_survane_VERSION)
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt SURVANE_PROJECT_LINE REGEX "^project\\(sonavel_survane ")
  if(NOT SURVANE_PROJECT_LINE MATCHES "VERSION ([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "CMakeLists.txt: no project(sonavel_survane VERSION major.minor.patch) line")
  endif()
  set(sonavel_survane_VERSION ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
  set(sonavel_survane_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(sonavel_survane_VERSION_MINOR ${CMAKE_MATCH_2})
  set(sonavel_survane_VERSION_PATCH ${CMAKE_MATCH_3})
endif()
set(SURVANE_VERSION ${sonavel_survane_VERSION})
set(SURVANE_VERSION_MAJOR ${sonavel_survane_VERSION_MAJOR})
foreach(part MINOR PATCH)
  set(value ${sonavel_survane_VERSION_${part}})
  if(value GREATER 99)
    message(FATAL_ERROR "The ${part} version (${value}) must fit two digits.")
  endif()
  set(SURVANE_VERSION_${part} ${value})
  string(LENGTH "${value}" len)
  if(len EQUAL 1)
    set(value "0${value}")
  endif()
  set(SURVANE_VERSION_${part}_2 ${value})
endforeach()
# "major.MMPP": what `app_version` answers and the update check compares.
set(SURVANE_APP_VERSION_TEXT "${SURVANE_VERSION_MAJOR}.${SURVANE_VERSION_MINOR_2}${SURVANE_VERSION_PATCH_2}")

set(SURVANE_VERSION_DIR ${CMAKE_BINARY_DIR}/generated-version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${SURVANE_VERSION_DIR}/survane/version.h @ONLY)
