zv_bench(permission_walk SOURCES ${CMAKE_CURRENT_LIST_DIR}/permission_walk.cpp DEPS bootstrapper)
