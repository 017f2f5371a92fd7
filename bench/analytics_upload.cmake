find_package(CURL REQUIRED)
zv_bench(analytics_upload SOURCES ${CMAKE_CURRENT_LIST_DIR}/analytics_upload.cpp
         DEPS analytics protocol CURL::libcurl zv_testsupport)
