# The README's commands that write files: each writes into a build folder,
# never into a tracked folder of the source tree.
add_test(NAME docs_readme_commands
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/readme_commands.py --source-dir ${CMAKE_SOURCE_DIR})
set_tests_properties(docs_readme_commands PROPERTIES LABELS "docs" TIMEOUT 60)
