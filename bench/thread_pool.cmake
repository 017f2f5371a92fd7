zv_bench(thread_pool SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_pool.cpp DEPS core_thread)
