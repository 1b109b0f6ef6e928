# The delivery of whole-table events to a WebKitGTK page, by each way the
# web view offers (a program of its own: it needs a display).
if(TARGET survane_webview)
  add_executable(webview_delivery ${CMAKE_CURRENT_SOURCE_DIR}/webview_delivery.cpp)
  target_link_libraries(webview_delivery PRIVATE survane_webview)
endif()
