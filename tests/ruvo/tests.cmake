# The control library's tests see its internal headers (ruvo::wire,
# ruvo::arc, ruvo::mdns) besides the flat C interface.
file(GLOB RUVO_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp ${CMAKE_CURRENT_LIST_DIR}/*_nstest.cpp)
foreach(src ${RUVO_TEST_SOURCES})
  get_filename_component(stem ${src} NAME_WE)
  target_include_directories(ruvo_${stem} PRIVATE ${CMAKE_SOURCE_DIR}/ruvo/src)
  target_link_libraries(ruvo_${stem} PRIVATE ruvo)
endforeach()
