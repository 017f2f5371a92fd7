zv_bench(pipe_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_message.cpp DEPS platform_pipe)
