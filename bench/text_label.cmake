find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
zv_bench(text_label SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_label.cpp
         DEPS ui PkgConfig::BENCH_FREETYPE)
