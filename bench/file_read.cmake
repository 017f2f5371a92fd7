zv_bench(file_read SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_read.cpp DEPS core_file)
