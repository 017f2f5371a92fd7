find_package(ZLIB REQUIRED)
zv_bench(package_extraction SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_extraction.cpp
         DEPS bootstrapper zv_testsupport trovik compression core_hash core_startup ZLIB::ZLIB)
