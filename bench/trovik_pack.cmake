find_package(ZLIB REQUIRED)
zv_bench(trovik_pack SOURCES ${CMAKE_CURRENT_LIST_DIR}/trovik_pack.cpp
         DEPS tools_tvktool zv_testsupport trovik core_hash core_startup ZLIB::ZLIB)
