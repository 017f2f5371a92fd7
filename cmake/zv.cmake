# Project helpers: one library per folder, a test binary beside it, fuzz targets.

set(ZV_WARNINGS -Wall -Wextra)

# The crash handler walks stacks by frame pointers, so every frame keeps one.
add_compile_options(-fno-omit-frame-pointer)
if(ZV_WERROR)
  list(APPEND ZV_WARNINGS -Werror)
endif()

if(ZV_SANITIZE)
  set(ZV_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ZV_SAN_FLAGS})
  add_link_options(${ZV_SAN_FLAGS})
  add_compile_definitions(ZV_SANITIZE=1)
endif()

if(ZV_TSAN)
  # std::atomic_thread_fence (used by some of our tools) draws a warning under TSan.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(ZV_TSAN=1)
endif()

if(ZV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZV_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(zv_fuzzers)
endif()

# Adds every immediate subfolder of DIR that has a CMakeLists.txt, in name order.
function(zv_add_subdirs dir)
  file(GLOB children RELATIVE ${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(path ${PROJECT_SOURCE_DIR}/${dir}/${child})
    if(IS_DIRECTORY ${path} AND EXISTS ${path}/CMakeLists.txt)
      get_property(done GLOBAL PROPERTY ZV_ADDED_${dir}_${child})
      if(NOT done)
        set_property(GLOBAL PROPERTY ZV_ADDED_${dir}_${child} TRUE)
        add_subdirectory(${path} ${CMAKE_BINARY_DIR}/${dir}/${child})
      endif()
    endif()
  endforeach()
endfunction()

# zv_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose headers are included as "<folder under src>/<file>.h".
function(zv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/contrib)
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# The test programs that scripts/test --tsan builds and runs.
add_custom_target(zv_tsan_tests)

# zv_test(NAME SOURCES ... [DEPS ...] [PROPERTIES name value ...] [LOCKS lock ...] [TSAN]): a
# GoogleTest binary, each test a ctest entry with the given test properties. LOCKS are ctest
# resource locks every test holds; unlike PROPERTIES they may be several. TSAN adds it to the
# ThreadSanitizer run (label "tsan").
function(zv_test name)
  cmake_parse_arguments(A "TSAN" "" "SOURCES;DEPS;PROPERTIES;LOCKS" ${ARGN})
  if(A_TSAN)
    list(APPEND A_PROPERTIES LABELS tsan)
  endif()
  if(ZV_FUZZ)
    # The fuzz build only makes the fuzzers; the target exists so folders can refer to it.
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS
                       PROPERTIES ENVIRONMENT "ZV_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${A_PROPERTIES})
  if(A_TSAN)
    add_dependencies(zv_tsan_tests ${name})
  endif()
  if(A_LOCKS)
    # The discovery passes no list as a property value, so the locks are set after it, on the
    # tests it found.
    set(locks_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake")
    file(WRITE "${locks_file}" "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} "
                               "PROPERTIES RESOURCE_LOCK \"${A_LOCKS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${locks_file}")
  endif()
endfunction()

# zv_fuzzer(NAME SOURCES ... [DEPS ...] [CORPUS dir])
# SOURCES define LLVMFuzzerTestOneInput. With ZV_FUZZ it is a libFuzzer binary;
# otherwise a replay binary runs every file of CORPUS through it as a ctest.
function(zv_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(ZV_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(zv_fuzzers ${name})
  else()
    add_executable(${name}_replay ${A_SOURCES})
    target_compile_options(${name}_replay PRIVATE ${ZV_WARNINGS})
    target_link_libraries(${name}_replay PRIVATE ${A_DEPS} zv_fuzz_replay_main)
    if(A_CORPUS)
      add_test(NAME ${name}_corpus_replay COMMAND ${name}_replay ${A_CORPUS})
    endif()
  endif()
endfunction()

# zv_file_version(TARGET [VERSION a.b.c.d]): the executable carries a version block (the
# project's version unless another is given), which the version reader finds in its bytes.
function(zv_file_version target)
  cmake_parse_arguments(A "" "VERSION" "" ${ARGN})
  if(NOT A_VERSION)
    set(A_VERSION ${PROJECT_VERSION})
  endif()
  string(REPLACE "." ";" parts "${A_VERSION}")
  list(LENGTH parts count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "zv_file_version: ${A_VERSION} is not a four-part version")
  endif()
  list(GET parts 0 p0)
  list(GET parts 1 p1)
  list(GET parts 2 p2)
  list(GET parts 3 p3)
  foreach(p ${p0} ${p1} ${p2} ${p3})
    if(p GREATER 65535)
      message(FATAL_ERROR "zv_file_version: ${A_VERSION} has a part above 65535")
    endif()
  endforeach()
  math(EXPR ZV_VERSION_MS "(${p0} << 16) | ${p1}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR ZV_VERSION_LS "(${p2} << 16) | ${p3}" OUTPUT_FORMAT HEXADECIMAL)
  set(ZV_VERSION_TEXT ${A_VERSION})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_file_version.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/file_version.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
