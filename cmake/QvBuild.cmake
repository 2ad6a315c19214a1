# Shared build settings and helpers for every folder of the project.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Only the host interface is exported from the product library.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()
option(QV_BUILD_TESTS "Build the test suite" ON)
option(QV_BUILD_BENCH "Build the benchmarks" OFF)
set(QV_SANITIZE "" CACHE STRING "Sanitizer set: empty, asan, tsan or fuzz")
option(QV_DEBUG_INFO "Full debug info in the native build (CI's demo needs none)" ON)

# Assertions stay on in every build. The sanitizer and cross builds (the CI
# configurations) only run tests, so they trade optimisation and full debug
# info for compile time: the sanitizer builds keep line tables for their
# reports' back traces, the cross build (whose tests nothing symbolises)
# none; the native build keeps -O2 -g for the benchmarks and the debugger.
if(QV_SANITIZE STREQUAL "asan" OR QV_SANITIZE STREQUAL "tsan" OR QV_SANITIZE STREQUAL "fuzz")
  set(QV_OPT_FLAGS "-O1 -g1")
elseif(CMAKE_CROSSCOMPILING)
  set(QV_OPT_FLAGS "-O2 -g0")
elseif(QV_DEBUG_INFO)
  set(QV_OPT_FLAGS "-O2 -g")
else()
  set(QV_OPT_FLAGS "-O2 -g0")
endif()
set(CMAKE_C_FLAGS_RELWITHDEBINFO "${QV_OPT_FLAGS}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${QV_OPT_FLAGS}" CACHE STRING "" FORCE)

# Floating-point results must not depend on the compiler fusing operations;
# kernels that want a fused multiply-add call fmaf explicitly.
add_compile_options(-Wall -Wextra -Werror -ffp-contract=off)
# NEON arithmetic flushes subnormal floats to zero. clang's straight-line
# (SLP) vectoriser puts plain float code on it for 32-bit ARM all the same
# (its loop vectoriser does not), and then v * inv with a subnormal factor
# came out 0 where the scalar unit gives the IEEE result. The driver's
# -fno-slp-vectorize did not reach every run of the pass; its own switch does.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options("SHELL:-mllvm -vectorize-slp=false")
endif()

if(QV_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Tests ask gcc's macro whether a sanitizer is built in; clang 14
    # answers only through __has_feature.
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
    # clang also checks offsets added to null pointers, which the installed
    # rapidjson does on every parse: that header goes without this one check
    # (cmake/sanitizer_ignore.txt).
    add_compile_options(-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/sanitizer_ignore.txt)
    # Returned-from frames are looked for only when ASAN_OPTIONS asks
    # (detect_stack_use_after_return, off by default and never set here);
    # without the per-function code that would serve it the checks are the
    # same and the objects cheaper to build.
    add_compile_options(-fsanitize-address-use-after-return=never)
  endif()
elseif(QV_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_definitions(__SANITIZE_THREAD__=1)
  endif()
elseif(QV_SANITIZE STREQUAL "fuzz")
  # clang's libFuzzer: everything carries the coverage hooks; only the fuzz
  # targets link the fuzzer's own main (fuzz/CMakeLists.txt).
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz configuration needs clang")
  endif()
  # The installed JSON library's null + offset in its stack goes without
  # that one check, as in the asan configuration.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/sanitizer_ignore.txt
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(NOT QV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QV_SANITIZE must be empty, asan, tsan or fuzz")
endif()

# The compiler's front end only (./build.sh syntax): each source parsed and
# its templates instantiated, so every warning given there stops the build,
# but no code is generated and nothing links; only object targets are built.
option(QV_SYNTAX_ONLY "Parse the sources without generating code" OFF)
if(QV_SYNTAX_ONLY)
  add_compile_options(-fsyntax-only)
endif()

# A fresh clone of the same commit hits the cache a developer's build filled.
find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  # The sloppiness lets ccache store compilations that use the test
  # suites' precompiled header (clang's also records the header's time
  # stamps, which differ in every clone). In depend mode ccache takes the
  # headers from the compiler's dependency file instead of running the
  # preprocessor before every miss (2 to 3 % of a cold build).
  set(QV_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${QV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_LAUNCHER})
endif()
# __FILE__ names a source relative to the tree's root: log lines and failed
# checks read the same in every clone, and so ccache can reuse what a build
# in another clone stored for the sources that use it.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# The CI configurations compile each folder's sources in unity batches: the
# shared headers are parsed once per batch instead of once per source. The
# native build stays one object per source, so a missing include shows there.
# Sources must therefore not define clashing file-local names; a source that
# cannot join a batch is excluded by name with qv_unity_exclude.
if(QV_SANITIZE OR CMAKE_CROSSCOMPILING)
  set(QV_UNITY_DEFAULT ON)
else()
  set(QV_UNITY_DEFAULT OFF)
endif()
option(QV_UNITY "Compile each target's sources in unity batches" ${QV_UNITY_DEFAULT})
# 16 measured cheapest for a cold asan build on 2 cores (processor time
# 4: 471 s, 8: 431 s, 16: 407 s, 32: 420 s), with enough batches left to
# keep both cores busy.
if(NOT DEFINED QV_UNITY_BATCH_SIZE)
  set(QV_UNITY_BATCH_SIZE 16)
endif()
if(QV_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH_SIZE})
endif()

# qv_unity_exclude(REASON <why> FILES <source> ...)
# Compiles the named sources of the current folder on their own.
function(qv_unity_exclude)
  cmake_parse_arguments(ARG "" "REASON" "FILES" ${ARGN})
  if(NOT ARG_REASON OR NOT ARG_FILES)
    message(FATAL_ERROR "qv_unity_exclude needs REASON and FILES")
  endif()
  set_source_files_properties(${ARG_FILES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The test framework and the heavy standard headers are precompiled once per
# configuration, by the executable qv_test_pch (tests/support), and every
# other test executable reuses that header (-Winvalid-pch: a header the
# compiler would silently pass over stops the build instead). In the CI
# configurations the test code itself is compiled without optimisation: the
# test macros expand into large functions that the optimiser spends most of
# the build on, while the code under test keeps the configuration's flags.
set(QV_TEST_PCH_HEADERS
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint>
  <cstring> <functional> <map> <memory> <mutex> <sstream> <string> <thread>
  <vector>)
if(QV_SANITIZE)
  # Nor do the sanitizer builds give the test sources line tables: a
  # report's frames in the library's own sources keep their file and line,
  # frames in code compiled into a test (its own and the inline code it
  # instantiates) name their function; the tests' failure messages carry
  # file and line regardless. The line tables of unoptimised test code cost
  # up to a third of a test batch's compile time.
  set(QV_TEST_OPT_FLAGS -O0 -g0)
  if(QV_SANITIZE STREQUAL "asan")
    # The test code itself carries the address checks only: the
    # undefined-behaviour checks at every member call, pointer step and
    # arithmetic operation of unoptimised test code (GoogleTest's and
    # GoogleMock's classes above all) cost over a third of a test batch's
    # compile time. The library's sources, which the tests run, keep every
    # check.
    list(APPEND QV_TEST_OPT_FLAGS -fno-sanitize=undefined)
  endif()
elseif(CMAKE_CROSSCOMPILING)
  set(QV_TEST_OPT_FLAGS -O0)
else()
  set(QV_TEST_OPT_FLAGS "")
endif()
# Test sources are far costlier to compile than library sources; most of
# their time goes to instantiating the same templates (the JSON library,
# GoogleTest's parameter machinery, containers) in every batch. Batches of
# sixteen instantiate them once for twice the sources: 0.78 of the processor
# time of two batches of eight on the QVPIPE tests (clang asan; eight cost
# 0.88 of two batches of four), the same on the kernel tests, which share
# less; thirty-two took about 0.8 of sixteen's on the pipe, kernel and engine
# tests (11 batches against 21, compiled side by side); sixty-four took 0.88
# of thirty-two's on the pipe and engine tests. Enough batches are left to
# keep two cores busy, and a change to one test source still recompiles only
# its own batch.
if(NOT DEFINED QV_TEST_UNITY_BATCH_SIZE)
  set(QV_TEST_UNITY_BATCH_SIZE 64)
endif()
if(QV_SYNTAX_ONLY)
  # Nothing is precompiled when no code is made (and the shared header's
  # owner would have to link): each test source reads the same headers first.
  set(QV_TEST_HEADERS_FILE ${CMAKE_BINARY_DIR}/qv_test_headers.h)
  list(TRANSFORM QV_TEST_PCH_HEADERS PREPEND "#include " OUTPUT_VARIABLE lines)
  list(JOIN lines "\n" lines)
  file(CONFIGURE OUTPUT ${QV_TEST_HEADERS_FILE} CONTENT "${lines}\n")
endif()
function(qv_test_build_settings target)
  if(QV_SYNTAX_ONLY)
    target_compile_options(${target} PRIVATE -include ${QV_TEST_HEADERS_FILE})
  elseif(target STREQUAL "qv_test_pch")
    target_precompile_headers(${target} PRIVATE ${QV_TEST_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM qv_test_pch)
  endif()
  target_compile_options(${target} PRIVATE ${QV_TEST_OPT_FLAGS} -Winvalid-pch
    # Without the time stamp, clang's precompiled header rebuilt from the
    # same headers comes out the same, and ccache reuses the objects compiled
    # against it. (It still records the clone's absolute paths: another
    # clone compiles the test sources afresh.)
    "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  set_property(TARGET ${target} PROPERTY UNITY_BUILD_BATCH_SIZE ${QV_TEST_UNITY_BATCH_SIZE})
  # Each death test starts the executable anew. Linked position-dependent,
  # the AddressSanitizer build's test executables start without their
  # millions of load-time relocations (a third of each start's time).
  if(QV_SANITIZE STREQUAL "asan")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# lld links the large test executables in a fraction of the default
# linker's time (clang's armhf links too). The cross gcc looks for a linker
# under its own prefix only: it takes gold, the faster of the two its
# binutils ship.
find_program(QV_LLD ld.lld)
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_link_options(-fuse-ld=gold)
elseif(QV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Under the sanitizers these folders compile unoptimised. What their tests
# run there is mostly control flow over small records (pipe, graph, engine,
# model runtime, sub-function logic): measured on the same two cores, the
# asan tests took about as long (pipe and host entries 51 s against 44 s,
# the rest 193 s against 208 s) and the tsan suite 7 s longer, while the
# folders compiled in about half the processor time (asan 182 s against
# 399 s, tsan 120 s against 207 s). The kernels, the utility SDK and
# barcode decoding (whose scans took twice as long) keep the
# configuration's -O1, the host interface too (it compiled no faster), and
# so do the few sources that fill or walk whole masks
# (qv_sanitizer_optimised). Unoptimised, every access is still checked.
set(QV_SANITIZER_UNOPTIMISED QVPIPE_archive NNFramework QVAI operator_engine subfunc)
find_package(Threads REQUIRED)

# NEON intrinsics: native on ARM, SIMDe's translation everywhere else.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|aarch64)")
  set(QV_NATIVE_NEON ON)
else()
  set(QV_NATIVE_NEON OFF)
  find_path(QV_SIMDE_INCLUDE simde/arm/neon.h REQUIRED)
  # Built by clang, SIMDe keeps 64-bit vectors in MMX registers and never
  # clears them, after which every x87 (long double) result is NaN: the
  # 64-bit vectors stay in SSE registers, the same in every source.
  add_compile_definitions(SIMDE_X86_MMX_NO_NATIVE)
  # The x86-64-v2 level (SSSE3, SSE4.1/4.2, POPCNT): without it SIMDe
  # emulates most NEON operations lane by lane. No FMA at this level, so
  # floating-point results stay those of the ARM build's separate steps.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_compile_options(-march=x86-64-v2)
  endif()
endif()

# Eigen 3 (header-only): the target qv_eigen, its headers as system headers
# so that warnings inside them do not stop the build.
find_path(QV_EIGEN_INCLUDE Eigen/Dense PATH_SUFFIXES eigen3 REQUIRED)
add_library(qv_eigen INTERFACE)
target_include_directories(qv_eigen SYSTEM INTERFACE ${QV_EIGEN_INCLUDE})

# qv_add_subsystem(<name> [WHOLE_ARCHIVE] [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# Each subsystem folder is one library: public headers in include/export,
# inner headers in include/inner (visible to the folder and its tests only).
# A folder without sources yet is an interface library of its headers.
# WHOLE_ARCHIVE: the folder registers names at load time; the sources form
# <name>_archive and consumers of <name> link it whole (qv_whole_archive).
function(qv_add_subsystem name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_SOURCES)
    set(library ${name})
    if(ARG_WHOLE_ARCHIVE)
      set(library ${name}_archive)
    endif()
    add_library(${library} STATIC ${ARG_SOURCES})
    if(QV_SANITIZE MATCHES "^(asan|tsan)$" AND name IN_LIST QV_SANITIZER_UNOPTIMISED)
      target_compile_options(${library} PRIVATE -O0)
    endif()
    target_include_directories(${library}
      PUBLIC $<BUILD_INTERFACE:${dir}/include/export>
      PRIVATE ${dir}/include/inner ${dir}/src)
    target_link_libraries(${library} PUBLIC ${ARG_DEPS} Threads::Threads
                                     PRIVATE ${ARG_PRIVATE_DEPS})
    if(ARG_WHOLE_ARCHIVE)
      qv_whole_archive(${name} ${library})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir}/include/export)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_SUBSYSTEMS ${name})
endfunction()

# qv_sanitizer_optimised(<source> ...)
# In a folder the sanitizer builds compile unoptimised, these sources keep
# the configuration's optimisation (and compile outside the unity batches).
function(qv_sanitizer_optimised)
  if(QV_SANITIZE MATCHES "^(asan|tsan)$")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O1)
  endif()
endfunction()

# qv_whole_archive(<name> <archive>)
# A static library that registers names at load time (static registration
# objects that nothing references) loses those objects when linked as a
# plain archive. <name> is an interface target through which every consumer
# links all of <archive>'s objects, once per link line however many paths
# lead to it, with <archive>'s usage requirements.
function(qv_whole_archive name archive)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${archive}>")
endfunction()

# The inner headers of a subsystem, for its own test executable.
function(qv_subsystem_inner_dirs out name)
  set(${out} ${PROJECT_SOURCE_DIR}/${name}/include/inner
             ${PROJECT_SOURCE_DIR}/${name}/src PARENT_SCOPE)
endfunction()
