find_package(OpenSSL REQUIRED)
zv_bench(streaming_walk SOURCES ${CMAKE_CURRENT_LIST_DIR}/streaming_walk.cpp
         DEPS streaming storage core_file core_hash tools_streampack zv_testsupport OpenSSL::Crypto)
