# The short form of the hostile-network benchmark (bench/hostile_network.py):
# two attacks of a few seconds against the real window, in private network
# namespaces; it asserts only that the run completes (root only, skips
# otherwise).
if(TARGET survane AND TARGET survane_window_fake_dante)
  add_test(NAME hostile_network_smoke
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/hostile_network.py
      --only mdns-unresolved,sap-cap --attack-secs 4 --after-secs 3 --before-secs 2 --settle-secs 3
      --fake-dante $<TARGET_FILE:survane_window_fake_dante>
      --out ${CMAKE_BINARY_DIR}/artefacts/hostile/smoke.txt smoke=$<TARGET_FILE:survane>)
  set_tests_properties(hostile_network_smoke PROPERTIES LABELS "webview;netns" TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
