# The platform layer is the only part that includes SDL's headers.
target_link_libraries(corvalune_platform PRIVATE PkgConfig::SDL2 PNG::PNG)
