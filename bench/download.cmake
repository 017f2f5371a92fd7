zv_bench(download SOURCES ${CMAKE_CURRENT_LIST_DIR}/download.cpp DEPS url zv_testsupport)
