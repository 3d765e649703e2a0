# Build helpers shared by every folder.

add_compile_options(-Wall -Wextra -ffp-contract=off
  # Source paths in assertion texts are relative to the tree.
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
include_directories(${CMAKE_SOURCE_DIR})

add_link_options(-fuse-ld=lld)

# Sanitizer and fuzz builds keep line tables only (-g1): their reports name
# file and line, and the build is a quarter faster than with full debug
# information. A debugger session wants a build of its own with -g.
if(QV_FUZZ OR QV_SANITIZE STREQUAL "address" OR QV_SANITIZE STREQUAL "thread")
  set(CMAKE_C_FLAGS_DEBUG "-g1")
  set(CMAKE_CXX_FLAGS_DEBUG "-g1")
endif()

if(QV_FUZZ)
  # The libFuzzer build (clang): the libraries are instrumented for coverage
  # and checked by AddressSanitizer; each *_fuzz.cpp links with the fuzzer.
  # With QV_TESTS it is also the sanitizer test build (scripts/test): the
  # test executables and the fuzz targets link the same objects, so the
  # product is compiled once for both.
  add_compile_options(-O1 -g1 -fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QV_SANITIZE STREQUAL "address")
  add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QV_SANITIZE STREQUAL "thread")
  add_compile_options(-O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Which folders' product code is compiled (empty: all). The ThreadSanitizer
# and fuzz builds name the folders their tests and targets link, so code
# that links into neither (most of the game above the engine) is not
# compiled there. A folder a list lacks shows as an undefined symbol when
# linking, never as a test that silently does not run.
set(QV_PRODUCT_FOLDERS "" CACHE STRING "Folders whose product code is compiled (empty: all)")

# qv_keep_folders(<out> <folders> <sources...>): the sources below one of
# the folders (a list; empty keeps them all).
function(qv_keep_folders out folders)
  set(kept ${ARGN})
  if(folders)
    set(kept "")
    foreach(src ${ARGN})
      foreach(allowed ${folders})
        if(src MATCHES "^${CMAKE_SOURCE_DIR}/${allowed}/")
          list(APPEND kept ${src})
          break()
        endif()
      endforeach()
    endforeach()
  endif()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# Unity batches. Each library and test executable is compiled in batches of
# up to QV_UNITY_BATCH files (the sources are #included one after another
# into one generated .cxx), which parses the shared headers once a batch
# instead of once a file. A batch never spans two folders: a file is only
# ever compiled together with files of its own folder, so a name clash can
# only come from the folder's own files, and adding a folder cannot break
# another one.
#
# The rule for code: in a .cpp, give file-local names (statics, anonymous
# namespace members, macros) that another file of the same folder could
# also use a distinct name (s_lock -> s_evtLock, Reader -> CArcReader), or
# keep them in a named namespace of the file's own; #undef a macro at the
# end of the file that defines it; no "using namespace" at file scope
# beyond std literals; and include a system header that defines macros
# over common words (X11's None, Bool, Status, Window) only in a file that
# sits alone (below).
#
# The escape, when a clash cannot be mended at once: name the file, or a
# folder (all its files), in QV_UNITY_ALONE below; such files are compiled
# one by one as before. -DQV_UNITY=OFF turns the batches off for a whole
# build (to check that every file compiles on its own, or to bisect a
# clash: the compiler then names the file of the second definition).
option(QV_UNITY "Compile each folder's files in unity batches" ON)
set(QV_UNITY_BATCH 8 CACHE STRING "Most files in one unity batch")
if(QV_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # gcc spares a .cpp's own types that hold anonymous-namespace types only
  # when the .cpp is the file compiled; in a batch every .cpp is an included
  # file, so it would warn for each of them as if it were a header. A build
  # with -DQV_UNITY=OFF still warns for real headers.
  add_compile_options(-Wno-subobject-linkage)
endif()
# Files (or folders, ending in /) compiled alone, relative to the tree.
set(QV_UNITY_ALONE
  # The X server's headers define None, Bool, Status and Window as macros:
  # the X11 back end and the tests that drive a private X server
  # (platform/winsys/xvfbtest.h, qv/ui/uiscreentest.h) or OSMesa.
  platform/winsys/x11.cpp
  platform/d3d9/glx.cpp
  platform/winsys/x11_test.cpp
  platform/d3d9/glref_test.cpp
  platform/d3d9/present_test.cpp
  base/os/win32/exe/display_test.cpp
  base/os/win32/exe/errdump/mail_test.cpp
  base/os/win32/exe/errdump/crash_test.cpp
  base/os/win32/install/infolder_test.cpp
  engine/gr/dx9/dx9frame_test.cpp
  engine/gr/dx9/dx9present_test.cpp
  net/diaglib/diagdlg_test.cpp
  qv/download/dldialog_test.cpp
  qv/download/dlupdater_test.cpp
  qv/main/firststart_test.cpp
  qv/ui/uicardselshot_test.cpp
  qv/ui/loading/loadingshot_test.cpp
  qv/ui/controls/uictlshot_test.cpp
  # The sound cache's play entry: the sound tests wrap it at link time, which
  # reaches only calls from another object file.
  engine/sound/sndcache.cpp
  # The connection and login tests share the game client test header's names.
  qv/net/cli/lscli_test.cpp
  qv/net/cli/gcconn_test.cpp
)

# qv_unity(<target> <sources...>): groups the target's sources into
# per-folder unity batches (see above).
function(qv_unity target)
  if(NOT QV_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    set(alone OFF)
    foreach(entry ${QV_UNITY_ALONE})
      if(rel STREQUAL entry OR (entry MATCHES "/$" AND rel MATCHES "^${entry}"))
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    # The n-th file of a folder goes into the folder's batch n / size.
    get_filename_component(dir ${rel} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${dir}" group)
    if(NOT DEFINED files_${group})
      set(files_${group} 0)
    endif()
    math(EXPR batch "${files_${group}} / ${QV_UNITY_BATCH}")
    math(EXPR files_${group} "${files_${group}} + 1")
    set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                PROPERTIES UNITY_GROUP "${group}_${batch}")
  endforeach()
endfunction()

# Which folders' product code keeps the build's optimisation (empty: all);
# the rest is compiled at -O0, with the same sanitizer and warnings. The
# ThreadSanitizer stage names the threaded subsystems: their code is what its
# tests are about, while the rest of the product is there because they link
# it (and so gcc compiles every product file: its errors and its front end's
# warnings stay; the warnings its optimiser gives, maybe-uninitialized and
# the like, are left to the release build).
set(QV_OPTIMIZED_FOLDERS "" CACHE STRING "Folders whose product code is optimised (empty: all)")

# The product's precompiled header: standard headers only (it is put in
# front of every file of every layer, platform included). It goes with the
# unity batches: -DQV_UNITY=OFF, which checks that every file compiles on its
# own, turns it off too.
function(qv_product_pch target)
  if(QV_UNITY)
    target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/productpch.h)
  endif()
endfunction()

# qv_library(<name> <folder>): a static library of every .cpp below <folder>
# except tests (*_test.cpp), fuzz targets (*_fuzz.cpp), benchmarks, test
# support (*_testsupport.cpp) and the entry files of programs (main.cpp,
# qv/main/entry.cpp).
#
# The folder's test support (recording drivers, test setters and the records
# tests read back) is a library of its own, qv_<name>_testsupport, on top of
# qv_<name>: the test executables, fuzz targets and benchmarks link it, the
# program never does, so none of it ships. It exists when the folder has
# such files (and tests, fuzz targets or benchmarks are built).
#
# <folder>/startup.cpp, the folder's start-up list (the registrations its
# modules would otherwise make in static initialisers), is an object library
# instead, linked into every executable that links qv_<name>, directly or
# not. From a static library the linker would take it only when some code
# already called the list, so whether a test executable got its
# registrations would depend on which tests it happened to hold.
function(qv_library name folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench|_testsupport)\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/testdata/")
  list(FILTER srcs EXCLUDE REGEX "/base/rtl/newdelete\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/qv/main/entry\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(startup ${CMAKE_SOURCE_DIR}/${folder}/startup.cpp)
  list(REMOVE_ITEM srcs ${startup})
  qv_keep_folders(srcs "${QV_PRODUCT_FOLDERS}" ${srcs})
  # The folders QV_OPTIMIZED_FOLDERS leaves out: an object library at -O0
  # whose objects join the library's.
  set(plain "")
  if(QV_OPTIMIZED_FOLDERS AND srcs)
    qv_keep_folders(optimized "${QV_OPTIMIZED_FOLDERS}" ${srcs})
    set(plain ${srcs})
    if(optimized)
      list(REMOVE_ITEM plain ${optimized})
    endif()
    set(srcs ${optimized})
  endif()
  if(NOT srcs AND NOT plain)
    # A folder the build needs nothing of is an empty library.
    set(srcs ${CMAKE_BINARY_DIR}/qv_empty.cpp)
    file(CONFIGURE OUTPUT ${srcs} CONTENT "// A library of no code: see QV_PRODUCT_FOLDERS.\n")
  endif()
  add_library(qv_${name} STATIC ${srcs})
  if(srcs)
    qv_unity(qv_${name} ${srcs})
    qv_product_pch(qv_${name})
  endif()
  if(plain)
    add_library(qv_${name}_plain OBJECT ${plain})
    qv_unity(qv_${name}_plain ${plain})
    target_compile_options(qv_${name}_plain PRIVATE -O0)
    target_link_libraries(qv_${name}_plain PRIVATE Threads::Threads)
    qv_product_pch(qv_${name}_plain)
    target_sources(qv_${name} PRIVATE $<TARGET_OBJECTS:qv_${name}_plain>)
  endif()
  target_link_libraries(qv_${name} PUBLIC Threads::Threads)
  if(EXISTS ${startup})
    add_library(qv_${name}_startup OBJECT ${startup})
    target_link_libraries(qv_${name} INTERFACE $<TARGET_OBJECTS:qv_${name}_startup>)
  endif()
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_testsupport.cpp)
  qv_keep_folders(support "${QV_PRODUCT_FOLDERS}" ${support})
  if(support AND (QV_TESTS OR QV_FUZZ OR QV_BENCH))
    add_library(qv_${name}_testsupport STATIC ${support})
    qv_unity(qv_${name}_testsupport ${support})
    target_link_libraries(qv_${name}_testsupport PUBLIC qv_${name})
  endif()
endfunction()

# Links target with the test support of each named library that has one.
function(qv_link_testsupport target)
  foreach(name ${ARGN})
    if(TARGET qv_${name}_testsupport)
      target_link_libraries(${target} PRIVATE qv_${name}_testsupport)
    endif()
  endforeach()
endfunction()

# Every executable of ours takes the program's own operator new and delete.
add_library(qv_newdelete OBJECT ${CMAKE_SOURCE_DIR}/base/rtl/newdelete.cpp)
function(qv_program target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:qv_newdelete>)
endfunction()

find_package(Threads REQUIRED)

# Test code is compiled without optimisation (the sanitizers stay on): test
# files are most of the compile time, and the optimiser buys them nothing.
# Product code keeps the -O1 above, so the code under test is the code that
# ships, with the sanitizers' usual speed.
#
# Test code also goes without line tables (-g0): at -O0 they cost a sixth
# of a test file's compile time. A sanitizer report still names the test's
# functions (by symbol); product frames keep their files and lines, and a
# failed expectation names its own file and line.
set(QV_TEST_COMPILE_OPTIONS -O0 -g0)
if(QV_FUZZ)
  # Only the code a fuzz target reaches needs the fuzzer's coverage
  # counters; in test code they would only cost time.
  list(APPEND QV_TEST_COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

# Which folders' tests are built (empty: all). The ThreadSanitizer stage of
# scripts/test builds only the threaded subsystems' tests.
set(QV_TEST_FOLDERS "" CACHE STRING "Folders whose *_test.cpp are built (empty: all)")
# Folders below those whose tests are left out all the same (the
# ThreadSanitizer stage: the graphics core's subfolders whose tests that
# stage does not run).
set(QV_TEST_SKIPPED_FOLDERS "" CACHE STRING "Folders whose *_test.cpp are never built")
# Builds every test executable the folders gave (a partial QV_TEST_FOLDERS
# leaves some out), so a script need not name them.
if(QV_TESTS)
  add_custom_target(qv_test_executables)
endif()

# The test support library, compiled like the tests, holds the precompiled
# header that every test executable reuses.
function(qv_testing_library)
  add_library(qv_testing STATIC ${ARGN})
  target_link_libraries(qv_testing PUBLIC GTest::gtest GTest::gmock qv_base)
  # Every test starts with the log as at start-up (testing/main.cpp), which
  # the base library's test support does.
  if(TARGET qv_base_testsupport)
    target_link_libraries(qv_testing PUBLIC qv_base_testsupport)
  endif()
  target_compile_options(qv_testing PRIVATE ${QV_TEST_COMPILE_OPTIONS})
  target_precompile_headers(qv_testing PRIVATE ${CMAKE_SOURCE_DIR}/testing/pch.h)
endfunction()

# The *_test.cpp files below <folder> that QV_TEST_FOLDERS lets in.
function(qv_test_sources out folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_test.cpp)
  list(FILTER srcs EXCLUDE REGEX "/testdata/")
  qv_keep_folders(srcs "${QV_TEST_FOLDERS}" ${srcs})
  if(QV_TEST_SKIPPED_FOLDERS)
    qv_keep_folders(skipped "${QV_TEST_SKIPPED_FOLDERS}" ${srcs})
    if(skipped)
      list(REMOVE_ITEM srcs ${skipped})
    endif()
  endif()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# qv_test_executable(<name> <folder> "<entry>:<gtest filter>" ...): one
# GoogleTest executable of every *_test.cpp below <folder>, registered with
# CTest once per subsystem entry, plus a catch-all entry for the rest. The
# fuzz targets below <folder> are compiled in too, so their seed corpora
# replay as ordinary tests (entry "<name>.fuzz-seeds").
function(qv_test_executable name folder)
  qv_test_sources(srcs ${folder})
  if(NOT srcs)
    return()
  endif()
  set(entries ${ARGN})
  set(fuzz "")
  if(NOT QV_TEST_FOLDERS)
    file(GLOB_RECURSE fuzz CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_fuzz.cpp)
  endif()
  add_executable(${name}_tests ${srcs})
  add_dependencies(qv_test_executables ${name}_tests)
  target_link_libraries(${name}_tests PRIVATE qv_${name} qv_testing)
  qv_link_testsupport(${name}_tests ${name})
  target_precompile_headers(${name}_tests REUSE_FROM qv_testing)
  # Every source of a test executable is test code (a per-file option would
  # keep the files out of the unity batches).
  target_compile_options(${name}_tests PRIVATE ${QV_TEST_COMPILE_OPTIONS})
  qv_unity(${name}_tests ${srcs})
  qv_program(${name}_tests)
  if(fuzz)
    qv_fuzz_replay(${name}_tests ${name} ${fuzz})
    list(APPEND entries "fuzz-seeds:FuzzSeeds*")
  endif()
  set(all "")
  foreach(entry ${entries})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 label)
    list(GET parts 1 filter)
    qv_add_test(${name}.${label} ${name}_tests --gtest_filter=${filter})
    list(APPEND all ${filter})
  endforeach()
  string(REPLACE ";" ":" negative "${all}")
  qv_add_test(${name}.other ${name}_tests --gtest_filter=-${negative})
endfunction()

# Every entry runs its tests in a shuffled order (GoogleTest prints the seed;
# --gtest_random_seed=<seed> repeats an order), so no test can lean on
# another one having run first.
function(qv_add_test test exe)
  add_test(NAME ${test} COMMAND ${exe} --gtest_shuffle ${ARGN}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "QV_TESTDATA=${CMAKE_SOURCE_DIR}")
endfunction()

# qv_fuzz_object(<src> <library>): the fuzz target <src> as an object
# library, qv_fuzzobj_<target>, with its entry point renamed
# QvFuzz_<target>. It is compiled once and linked both into the test
# executable that replays its seeds and into the libFuzzer executable, whose
# LLVMFuzzerTestOneInput forwards to it.
function(qv_fuzz_object src library)
  get_filename_component(target ${src} NAME_WE)
  if(TARGET qv_fuzzobj_${target})
    return()
  endif()
  add_library(qv_fuzzobj_${target} OBJECT ${src})
  target_compile_definitions(qv_fuzzobj_${target} PRIVATE
                             LLVMFuzzerTestOneInput=QvFuzz_${target} QvFuzzStop=QvFuzzStop_${target})
  # The library's usage requirements (include folders, threads).
  target_link_libraries(qv_fuzzobj_${target} PRIVATE qv_${library})
endfunction()

# Links the fuzz targets into a test executable: a generated table lists
# them with their seed folders (testdata/<target>/ beside the fuzz file) for
# testing/fuzzseeds.cpp.
function(qv_fuzz_replay exe library)
  set(decls "")
  set(rows "")
  foreach(src ${ARGN})
    get_filename_component(target ${src} NAME_WE)
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH seeds ${CMAKE_SOURCE_DIR} ${dir}/testdata/${target})
    qv_fuzz_object(${src} ${library})
    target_sources(${exe} PRIVATE $<TARGET_OBJECTS:qv_fuzzobj_${target}>)
    string(APPEND decls "extern \"C\" int QvFuzz_${target}(const uint8_t*, size_t);\n")
    # A target that keeps what it starts for the whole process ends it in
    # QvFuzzStop; the others define none (the weak reference reads null).
    string(APPEND decls "extern \"C\" __attribute__((weak)) void QvFuzzStop_${target}();\n")
    string(APPEND rows "    {\"${target}\", \"${seeds}\", QvFuzz_${target}, QvFuzzStop_${target}},\n")
  endforeach()
  set(table ${CMAKE_BINARY_DIR}/fuzzseeds/${exe}.cpp)
  file(CONFIGURE OUTPUT ${table} CONTENT
"// Generated by qv_fuzz_replay: the fuzz targets of ${exe}.
#include \"testing/fuzzseeds.h\"

${decls}
const FuzzSeedTarget g_fuzzSeedTargets[] = {
${rows}};
const size_t g_fuzzSeedTargetCount = sizeof g_fuzzSeedTargets / sizeof g_fuzzSeedTargets[0];
")
  target_sources(${exe} PRIVATE ${table} ${CMAKE_SOURCE_DIR}/testing/fuzzseeds.cpp)
  # The table and its reader are small.
  set_source_files_properties(${table} ${CMAKE_SOURCE_DIR}/testing/fuzzseeds.cpp
    TARGET_DIRECTORY ${exe} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# qv_fuzz_targets(<folder> [support folders...]): one libFuzzer executable
# per *_fuzz.cpp below <folder>, named after the file, linked with the test
# support of <folder> and of the folders named after it. Target qv_fuzz
# builds them all and only what they link.
if(QV_FUZZ)
  add_custom_target(qv_fuzz)
  # Compiled once for every target.
  add_library(qv_fuzzassert OBJECT ${CMAKE_SOURCE_DIR}/tools/fuzzassert.cpp)
endif()
function(qv_fuzz_targets folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_fuzz.cpp)
  foreach(src ${srcs})
    get_filename_component(target ${src} NAME_WE)
    qv_fuzz_object(${src} ${folder})
    set(entry ${CMAKE_BINARY_DIR}/fuzzentry/${target}.cpp)
    file(CONFIGURE OUTPUT ${entry} CONTENT
"// Generated by qv_fuzz_targets: libFuzzer's entry point for ${target}.
// (No headers: one is compiled for every target.)
extern \"C\" int QvFuzz_${target}(const unsigned char* data, decltype(sizeof 0) size);
extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char* data, decltype(sizeof 0) size) {
    return QvFuzz_${target}(data, size);
}
")
    add_executable(${target} ${entry} $<TARGET_OBJECTS:qv_fuzzassert> $<TARGET_OBJECTS:qv_fuzzobj_${target}>)
    # qv_base too: every program's operator new goes through its memory
    # front end, also for folders below base (platform).
    target_link_libraries(${target} PRIVATE qv_${folder} qv_base)
    qv_link_testsupport(${target} ${folder} ${ARGN})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    qv_program(${target})
    add_dependencies(qv_fuzz ${target})
  endforeach()
endfunction()
