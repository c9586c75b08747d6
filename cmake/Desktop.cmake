# The desktop program quillstone: the GTK shell (src/shell/gtk) and the program
# entry over the core, with the built frontend pages embedded. Needs the pages,
# so it is built with the frontend (QUILLSTONE_BUILD_UI).
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# QUILLSTONE_UPDATE_ORIGIN comes from ui/CMakeLists.txt, which builds the pages with it.
set(QUILLSTONE_UPDATE_PUBLIC_KEY ""
    CACHE STRING "Minisign public key that update packages must be signed with")

# Compresses the built pages into a C++ source of the asset set.
add_executable(quillstone-embed-assets ${PROJECT_SOURCE_DIR}/tools/embed_assets/embed_assets.cpp)
target_link_libraries(quillstone-embed-assets PRIVATE quillstone_shell PkgConfig::BROTLIENC)

set(qs_embedded_assets ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${qs_embedded_assets}
  COMMAND quillstone-embed-assets ${QUILLSTONE_UI_DIST} ${qs_embedded_assets}
  DEPENDS quillstone-embed-assets quillstone_ui ${QUILLSTONE_UI_DIST}/index.html
          ${QUILLSTONE_UI_DIST}/search.html ${QUILLSTONE_UI_DIST}/tray-popup.html
  COMMENT "Embedding the frontend pages"
  VERBATIM)

add_library(quillstone_embedded_assets STATIC ${qs_embedded_assets})
target_link_libraries(quillstone_embedded_assets PUBLIC quillstone_core)

file(GLOB qs_gtk_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/gtk/*.cpp)
add_executable(quillstone ${PROJECT_SOURCE_DIR}/src/main.cpp ${qs_gtk_sources})
target_compile_definitions(quillstone PRIVATE
  QUILLSTONE_UPDATE_ORIGIN="${QUILLSTONE_UPDATE_ORIGIN}"
  QUILLSTONE_UPDATE_PUBLIC_KEY="${QUILLSTONE_UPDATE_PUBLIC_KEY}")
target_link_libraries(quillstone PRIVATE quillstone_core quillstone_embedded_assets
  PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR PkgConfig::KEYBINDER PkgConfig::X11)
# The extraction worker is found beside the program.
add_dependencies(quillstone quillstone-extractor)
set_target_properties(quillstone PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src)
