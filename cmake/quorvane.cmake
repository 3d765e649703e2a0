# Build helpers shared by every folder.

add_compile_options(-Wall -Wextra -ffp-contract=off
  # Source paths in assertion texts are relative to the tree.
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
include_directories(${CMAKE_SOURCE_DIR})

add_link_options(-fuse-ld=lld)

if(QV_FUZZ)
  # The libFuzzer build (clang): the libraries are instrumented for coverage
  # and checked by AddressSanitizer; each *_fuzz.cpp links with the fuzzer.
  add_compile_options(-O1 -g -fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QV_SANITIZE STREQUAL "address")
  add_compile_options(-O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QV_SANITIZE STREQUAL "thread")
  add_compile_options(-O1 -g -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# qv_library(<name> <folder>): a static library of every .cpp below <folder>
# except tests (*_test.cpp), fuzz targets (*_fuzz.cpp), benchmarks and the
# entry files of programs (main.cpp, qv/main/entry.cpp).
#
# <folder>/startup.cpp, the folder's start-up list (the registrations its
# modules would otherwise make in static initialisers), is an object library
# instead, linked into every executable that links qv_<name>, directly or
# not. From a static library the linker would take it only when some code
# already called the list, so whether a test executable got its
# registrations would depend on which tests it happened to hold.
function(qv_library name folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench)\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/testdata/")
  list(FILTER srcs EXCLUDE REGEX "/base/rtl/newdelete\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/qv/main/entry\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(startup ${CMAKE_SOURCE_DIR}/${folder}/startup.cpp)
  list(REMOVE_ITEM srcs ${startup})
  add_library(qv_${name} STATIC ${srcs})
  target_link_libraries(qv_${name} PUBLIC Threads::Threads)
  if(EXISTS ${startup})
    add_library(qv_${name}_startup OBJECT ${startup})
    target_link_libraries(qv_${name} INTERFACE $<TARGET_OBJECTS:qv_${name}_startup>)
  endif()
endfunction()

# Every executable of ours takes the program's own operator new and delete.
add_library(qv_newdelete OBJECT ${CMAKE_SOURCE_DIR}/base/rtl/newdelete.cpp)
function(qv_program target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:qv_newdelete>)
endfunction()

find_package(Threads REQUIRED)

# qv_test_executable(<name> <folder> "<entry>:<gtest filter>" ...): one
# GoogleTest executable of every *_test.cpp below <folder>, registered with
# CTest once per subsystem entry, plus a catch-all entry for the rest.
function(qv_test_executable name folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_test.cpp)
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE qv_${name} qv_testing)
  qv_program(${name}_tests)
  set(all "")
  foreach(entry ${ARGN})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 label)
    list(GET parts 1 filter)
    add_test(NAME ${name}.${label} COMMAND ${name}_tests --gtest_filter=${filter}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name}.${label} PROPERTIES ENVIRONMENT "QV_TESTDATA=${CMAKE_SOURCE_DIR}")
    list(APPEND all ${filter})
  endforeach()
  string(REPLACE ";" ":" negative "${all}")
  add_test(NAME ${name}.other COMMAND ${name}_tests --gtest_filter=-${negative}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name}.other PROPERTIES ENVIRONMENT "QV_TESTDATA=${CMAKE_SOURCE_DIR}")
endfunction()

# qv_fuzz_targets(<folder>): one libFuzzer executable per *_fuzz.cpp below
# <folder>, named after the file.
function(qv_fuzz_targets folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_fuzz.cpp)
  foreach(src ${srcs})
    get_filename_component(target ${src} NAME_WE)
    add_executable(${target} ${src})
    # qv_base too: every program's operator new goes through its memory
    # front end, also for folders below base (platform).
    target_link_libraries(${target} PRIVATE qv_${folder} qv_base)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    qv_program(${target})
  endforeach()
endfunction()
