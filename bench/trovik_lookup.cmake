zv_bench(trovik_lookup SOURCES ${CMAKE_CURRENT_LIST_DIR}/trovik_lookup.cpp
         DEPS zv_testsupport trovik compression core_hash core_startup)
