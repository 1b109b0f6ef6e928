# The Debian package: built with CPack from this build folder, unpacked into
# a scratch root and checked file by file.
if(TARGET survane)
  add_test(NAME package_deb
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_package.py
      --build-dir ${CMAKE_BINARY_DIR} --source-dir ${CMAKE_SOURCE_DIR}
      --file ${SURVANE_PACKAGE_FILE} --download-url ${SURVANE_UPDATE_DOWNLOAD_URL} --version ${PROJECT_VERSION})
  set_tests_properties(package_deb PROPERTIES LABELS "package" TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
