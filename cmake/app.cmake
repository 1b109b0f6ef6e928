# The application: the web-view shell (GTK 3, WebKitGTK 4.1) with the page
# compressed and embedded. Included from src/CMakeLists.txt.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# Build tool: brotli-compresses a folder into a C++ asset table.
add_executable(survane_embed_assets
  ${CMAKE_SOURCE_DIR}/src/lib/webview/embed_assets.cpp ${CMAKE_SOURCE_DIR}/src/lib/assets.cpp)
target_include_directories(survane_embed_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(survane_embed_assets PRIVATE ${SURVANE_WARNINGS})
target_link_libraries(survane_embed_assets PRIVATE fmt::fmt PkgConfig::BROTLI)

# survane_embed(<output.cpp> <folder> <dependencies>...): the asset table of
# every file below <folder>.
function(survane_embed output folder)
  add_custom_command(OUTPUT ${output}
    COMMAND survane_embed_assets ${output} ${folder}
    DEPENDS survane_embed_assets ${ARGN}
    COMMENT "Embedding ${folder}"
    VERBATIM)
endfunction()

# The page: ui/ builds with Vite into ui/dist, which is embedded whole.
set(SURVANE_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
if(NOT EXISTS ${SURVANE_UI_DIR}/package-lock.json)
  message(FATAL_ERROR "The page (ui/package.json and ui/package-lock.json) is missing, so the application "
    "cannot be built. Configure with -DSURVANE_APP=OFF to build only the core.")
endif()
find_program(SURVANE_NPM npm)
if(NOT SURVANE_NPM)
  message(FATAL_ERROR "The page in ui/ is built with npm, which was not found. "
    "Install Node.js and npm, then run scripts/install-deps.sh, or configure with -DSURVANE_APP=OFF.")
endif()
if(NOT EXISTS ${SURVANE_UI_DIR}/node_modules)
  message(FATAL_ERROR "ui/node_modules is missing, so the page cannot be built. "
    "Run scripts/install-deps.sh (it runs npm ci in ui/), or configure with -DSURVANE_APP=OFF.")
endif()
file(GLOB_RECURSE SURVANE_UI_INPUTS CONFIGURE_DEPENDS ${SURVANE_UI_DIR}/src/* ${SURVANE_UI_DIR}/public/*
  ${SURVANE_UI_DIR}/content/* ${SURVANE_UI_DIR}/build/*)
# Top-level files only: a recursive pattern would walk node_modules.
file(GLOB SURVANE_UI_TOP_INPUTS CONFIGURE_DEPENDS
  ${SURVANE_UI_DIR}/index.html ${SURVANE_UI_DIR}/*.config.* ${SURVANE_UI_DIR}/tsconfig*.json)
list(APPEND SURVANE_UI_INPUTS ${SURVANE_UI_TOP_INPUTS})
set(SURVANE_UI_STAMP ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
add_custom_command(OUTPUT ${SURVANE_UI_STAMP}
  COMMAND ${SURVANE_NPM} --prefix ${SURVANE_UI_DIR} run build
  COMMAND ${CMAKE_COMMAND} -E touch ${SURVANE_UI_STAMP}
  DEPENDS ${SURVANE_UI_INPUTS} ${SURVANE_UI_DIR}/package.json ${SURVANE_UI_DIR}/package-lock.json
  WORKING_DIRECTORY ${SURVANE_UI_DIR}
  COMMENT "Building the page (npm run build in ui/)"
  VERBATIM)
set(SURVANE_PAGE_DIR ${SURVANE_UI_DIR}/dist)
set(SURVANE_PAGE_DEPS ${SURVANE_UI_STAMP})
set(SURVANE_PAGE_ASSETS ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
survane_embed(${SURVANE_PAGE_ASSETS} ${SURVANE_PAGE_DIR} ${SURVANE_PAGE_DEPS})

# The GTK/WebKit half of the shell.
add_library(survane_webview STATIC ${CMAKE_SOURCE_DIR}/src/lib/webview/app.cpp)
target_compile_options(survane_webview PRIVATE ${SURVANE_WARNINGS})
target_link_libraries(survane_webview PUBLIC survane_core PkgConfig::GTK3 PkgConfig::WEBKITGTK)

add_executable(survane ${CMAKE_SOURCE_DIR}/src/main.cpp ${SURVANE_PAGE_ASSETS})
target_compile_options(survane PRIVATE ${SURVANE_WARNINGS})
target_link_libraries(survane PRIVATE survane_webview)
