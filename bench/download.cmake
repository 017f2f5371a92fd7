find_package(CURL REQUIRED)
zv_bench(download SOURCES ${CMAKE_CURRENT_LIST_DIR}/download.cpp DEPS url zv_testsupport CURL::libcurl)
add_dependencies(download download_server)
target_compile_definitions(download PRIVATE ZV_DOWNLOAD_SERVER="$<TARGET_FILE:download_server>")
