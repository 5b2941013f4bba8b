# The window manager and graphics: FreeType renders the bundled font, whose files are linked in.
find_package(Freetype REQUIRED)
target_link_libraries(${TARGET} PUBLIC Freetype::Freetype)
set_source_files_properties("${MODULE_DIR}/gdi/fonts.cpp" PROPERTIES
  COMPILE_DEFINITIONS "GWE_FONT_DIR=${MODULE_DIR}/fonts"
  OBJECT_DEPENDS "${MODULE_DIR}/fonts/DejaVuSansCondensed.ttf;${MODULE_DIR}/fonts/DejaVuSansCondensed-Bold.ttf")
