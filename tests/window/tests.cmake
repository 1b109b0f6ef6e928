# Window tests: WebKitWebDriver under Xvfb drives the real executable inside
# private network namespaces (root only; the rig skips otherwise).

# The rig's namespace leaves nothing behind when its run is killed; needs
# neither the application nor a display.
add_test(NAME window_rig_leftovers COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/rig_leftovers.py)
set_tests_properties(window_rig_leftovers PROPERTIES LABELS "netns" TIMEOUT 120 SKIP_RETURN_CODE 77)

if(TARGET survane AND TARGET survane_webview)
  # One window test: SCRIPT of this folder, run by Debian's python3 with the
  # application and the artefacts folder, then ARGN.
  function(survane_window_test name script)
    add_test(NAME ${name}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/${script}
        --app $<TARGET_FILE:survane> --artifacts ${CMAKE_BINARY_DIR}/artefacts/window ${ARGN})
    set_tests_properties(${name} PROPERTIES LABELS "webview" TIMEOUT 300 SKIP_RETURN_CODE 77)
  endfunction()

  set(SURVANE_SILENT_ASSETS ${CMAKE_CURRENT_BINARY_DIR}/window_silent_assets.cpp)
  file(GLOB SURVANE_SILENT_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixture/silent/*)
  survane_embed(${SURVANE_SILENT_ASSETS} ${CMAKE_CURRENT_LIST_DIR}/fixture/silent ${SURVANE_SILENT_FILES})
  add_executable(survane_window_probe ${CMAKE_CURRENT_LIST_DIR}/probe_main.cpp ${SURVANE_SILENT_ASSETS})
  target_compile_options(survane_window_probe PRIVATE ${SURVANE_WARNINGS})
  target_compile_definitions(survane_window_probe PRIVATE SURVANE_STARTUP_GUARD_MS=8000)
  target_link_libraries(survane_window_probe PRIVATE survane_webview)

  survane_window_test(window_webdriver rig.py
    --probe $<TARGET_FILE:survane_window_probe> --guard-ms 8000)

  # Every command through the page's bridge of the real application, with
  # peers inside the suite's own namespace; the fake Dante device runs as a
  # process of its own there.
  add_executable(survane_window_fake_dante ${CMAKE_CURRENT_LIST_DIR}/fake_dante_main.cpp)
  target_compile_options(survane_window_fake_dante PRIVATE ${SURVANE_WARNINGS})
  target_link_libraries(survane_window_fake_dante PRIVATE survane_testsupport)
  survane_window_test(window_commands commands.py --fake-dante $<TARGET_FILE:survane_window_fake_dante>)

  # The web process ends under the page, which comes back with its lists.
  survane_window_test(window_webprocess webprocess.py)

  # Events and results after WebKit's idle spells, in the real shell (the
  # probe); CI runs three cycles, more with --cycles.
  add_test(NAME window_delivery
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/delivery.py
      --app $<TARGET_FILE:survane_window_probe> --artifacts ${CMAKE_BINARY_DIR}/artefacts/window)
  set_tests_properties(window_delivery PROPERTIES LABELS "webview" TIMEOUT 300 SKIP_RETURN_CODE 77)

  # The Router with the fake Dante device as column and row, and the player
  # bar and details in German, as WebKitGTK draws them.
  survane_window_test(window_views views.py --fake-dante $<TARGET_FILE:survane_window_fake_dante>)

  # The menu drawers, the manual and the FAQ in the real window.
  survane_window_test(window_drawers drawers.py)

  # One pass through the five tabs, with one announced SAP stream.
  survane_window_test(window_tabs tabs.py)

  # PTP's privileged ports for user 65534 through the executable's
  # cap_net_bind_service, with ptp4l as the grandmaster; and without it.
  survane_window_test(window_ptp_capability ptp_capability.py)

  # The player with no output device: it says so, and the metering goes on.
  survane_window_test(window_no_output no_output.py)

  # Three minutes of the soak: changing traffic, hostile datagrams, bounds
  # on the growth of both processes (scripts/soak.sh runs it for longer).
  add_test(NAME window_soak
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/soak.sh 3 ${CMAKE_BINARY_DIR}/artefacts/soak)
  set_tests_properties(window_soak PROPERTIES LABELS "webview" TIMEOUT 600 SKIP_RETURN_CODE 77
    ENVIRONMENT "SURVANE_BUILD=${CMAKE_BINARY_DIR}")
endif()
