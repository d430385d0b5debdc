# The AVX2 row kernels are the only code built for AVX2; they run only when
# the processor reports it (row_kernels_avx2.cpp checks at run time).
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/graphics/row_kernels_avx2.cpp
                            PROPERTIES COMPILE_OPTIONS "-mavx2")
