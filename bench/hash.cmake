zv_bench(hash SOURCES ${CMAKE_CURRENT_LIST_DIR}/hash.cpp DEPS core_hash)
