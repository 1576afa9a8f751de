# The interface: built by Vite from ui/ and embedded into the program as a table of Brotli-compressed
# files (ui/embed.mjs). Needs `npm ci` in ui/ first (scripts/setup).
set(MV_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(MV_UI_DIST ${CMAKE_BINARY_DIR}/ui/dist)
set(MV_UI_TABLE ${CMAKE_BINARY_DIR}/ui/embedded_files.cpp)
file(GLOB_RECURSE MV_UI_SOURCES CONFIGURE_DEPENDS ${MV_UI_DIR}/src/* ${MV_UI_DIR}/public/*)
find_program(MV_NODE node REQUIRED)
add_custom_command(
  OUTPUT ${MV_UI_TABLE}
  COMMAND ${MV_NODE} ${MV_UI_DIR}/node_modules/vite/bin/vite.js build --logLevel warn --outDir ${MV_UI_DIST}
  COMMAND ${MV_NODE} ${MV_UI_DIR}/embed.mjs ${MV_UI_DIST} ${MV_UI_TABLE}
  DEPENDS ${MV_UI_SOURCES} ${MV_UI_DIR}/index.html ${MV_UI_DIR}/vite.config.js ${MV_UI_DIR}/embed.mjs
          ${MV_UI_DIR}/package-lock.json
  WORKING_DIRECTORY ${MV_UI_DIR}
  COMMENT "Building the interface"
  VERBATIM)
target_sources(mirevolt_core PRIVATE ${MV_UI_TABLE})

if(WIN32)
  # The executable's icon, manifest and version information.
  enable_language(RC)
  target_sources(mirevolt PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/win32/res/mirevolt.rc)
  # The resource compiler's own inputs, so that a changed manifest or icon rebuilds the resources.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/platform/win32/res/mirevolt.rc PROPERTIES OBJECT_DEPENDS
    "${CMAKE_SOURCE_DIR}/src/platform/win32/res/mirevolt.manifest;${CMAKE_SOURCE_DIR}/src/platform/win32/res/mirevolt.ico")
  # Fetched by scripts/windows-deps: Brotli's decoder built with mingw-w64, and the WebView2 SDK.
  set(MV_DEPS ${CMAKE_SOURCE_DIR}/build/deps)
  target_include_directories(mirevolt_core SYSTEM PUBLIC ${MV_DEPS}/brotli-mingw/include ${MV_DEPS}/webview2/include
                                                         ${CMAKE_SOURCE_DIR}/src/platform/win32/sdk)
  target_link_libraries(mirevolt_core PUBLIC ${MV_DEPS}/brotli-mingw/lib/libbrotlidec.a shlwapi version)
  add_custom_command(TARGET mirevolt POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MV_DEPS}/webview2/bin/WebView2Loader.dll
            $<TARGET_FILE_DIR:mirevolt>/WebView2Loader.dll)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MV_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(MV_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  target_link_libraries(mirevolt_core PUBLIC PkgConfig::MV_HTTPLIB PkgConfig::MV_BROTLIDEC)
endif()
