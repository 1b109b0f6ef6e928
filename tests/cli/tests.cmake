# The executable's command line, run inside a network namespace of its own
# (root only; the script skips otherwise).
if(TARGET survane)
  add_test(NAME cli_command_line
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/command_line.py --app $<TARGET_FILE:survane>
      --project-version ${PROJECT_VERSION})
  set_tests_properties(cli_command_line PROPERTIES LABELS "cli" TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
