find_package(ZLIB REQUIRED)
zv_bench(trovik_extract SOURCES ${CMAKE_CURRENT_LIST_DIR}/trovik_extract.cpp
         DEPS zv_testsupport trovik compression core_hash core_startup ZLIB::ZLIB)
