# Page tests: Vitest for the page's logic, and the built page in Debian's
# Chromium (playwright-core) against the stand-in core, with screenshots of
# the frame under ${CMAKE_BINARY_DIR}/artefacts/ui. The Chromium run makes its
# own private network namespace and skips (code 77) where it cannot.
if(SURVANE_UI_TESTS AND NOT SURVANE_SANITIZE)
  find_program(SURVANE_NODE node)
  if(SURVANE_NODE)
    set(survane_ui ${CMAKE_SOURCE_DIR}/ui)
    add_test(NAME ui_vitest
      COMMAND ${SURVANE_NODE} ${survane_ui}/node_modules/vitest/vitest.mjs run --root ${survane_ui}
      WORKING_DIRECTORY ${survane_ui})
    add_test(NAME ui_playwright
      COMMAND ${SURVANE_NODE} ${survane_ui}/e2e/run.mjs
        --out ${CMAKE_BINARY_DIR}/artefacts/ui --work ${CMAKE_BINARY_DIR}/ui-e2e
      WORKING_DIRECTORY ${survane_ui})
    set_tests_properties(ui_vitest ui_playwright PROPERTIES LABELS ui TIMEOUT 600)
    set_tests_properties(ui_playwright PROPERTIES SKIP_RETURN_CODE 77)
    # The page's build reads the version from CMakeLists.txt itself; Vitest
    # checks that it reads what CMake made of it.
    set_tests_properties(ui_vitest PROPERTIES ENVIRONMENT SURVANE_APP_VERSION_TEXT=${SURVANE_APP_VERSION_TEXT})
  else()
    message(WARNING "node not found: the page tests are not registered")
  endif()
endif()
