find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
zv_bench(codec_bench
  SOURCES codec.cpp
  DEPS compression zv_testsupport ZLIB::ZLIB BZip2::BZip2 LibLZMA::LibLZMA)
