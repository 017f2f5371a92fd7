find_package(PNG REQUIRED)
zv_bench(png_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_load.cpp DEPS ui PNG::PNG)
