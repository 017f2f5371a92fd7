find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
zv_bench(frame_compose SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_compose.cpp
         DEPS ui PkgConfig::BENCH_PIXMAN)
