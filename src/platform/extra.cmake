# The platform layer is the only part that includes SDL's headers.
target_link_libraries(corvalune_platform PRIVATE PkgConfig::SDL2 PNG::PNG)
# Screen capture reads the X11 root window where X11 is there.
pkg_check_modules(QZ_X11 IMPORTED_TARGET x11)
if(QZ_X11_FOUND)
  target_link_libraries(corvalune_platform PRIVATE PkgConfig::QZ_X11)
  target_compile_definitions(corvalune_platform PRIVATE QZ_HAVE_X11=1)
endif()
# Sound files the platform reads (sound_files.cpp).
target_link_libraries(corvalune_platform PRIVATE PkgConfig::SNDFILE)
# System fonts (system_fonts.cpp): fontconfig finds installed faces, FreeType draws them.
target_link_libraries(corvalune_platform PRIVATE Freetype::Freetype PkgConfig::FONTCONFIG)
