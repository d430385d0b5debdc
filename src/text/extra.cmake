# The built-in font's glyph tables, generated from their ASCII source.
set(_topaz_inc ${CMAKE_BINARY_DIR}/generated/text/topaz_glyphs.inc)
add_custom_command(
  OUTPUT ${_topaz_inc}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/text
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/fonts/gen_topaz.py ${CMAKE_SOURCE_DIR}/tools/fonts/topaz.txt ${_topaz_inc}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/fonts/topaz.txt ${CMAKE_SOURCE_DIR}/tools/fonts/gen_topaz.py
  COMMENT "Generating the built-in font's tables")
target_sources(corvalune_text PRIVATE ${_topaz_inc})
