zv_bench(time_now SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_now.cpp DEPS core_time)
