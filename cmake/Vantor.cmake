# Helpers shared by every folder's CMakeLists.txt.
#
# vantor_module(<name> [RECURSE] [DEPS <targets...>])
#   One static library per subsystem folder, named after the folder. Its
#   sources are the .cpp/.c files of the folder (and of its sub-folders with
#   RECURSE). The repository root is the include root, so headers are
#   included as "Files/Script/Value.h". A folder with no sources yet becomes
#   an interface library, so dependants can name it already.
function(vantor_module name)
  cmake_parse_arguments(M "RECURSE" "" "DEPS" ${ARGN})
  if(M_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# vantor_test_code_options(<target>)
#   The tests' own code is compiled without optimisation under the sanitizers
#   (still fully checked): its assertion macros expand to large functions that
#   run once, and optimising them took most of the test build's time. The
#   modules under test keep the configuration's optimisation.
function(vantor_test_code_options target)
  if(VANTOR_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# The cores the tests may use: those of the shell that configures the build
# (its affinity, as `nproc` counts them), which is the shell that runs ctest
# in `make test` and CI. -DVANTOR_TEST_CORES=<n> sets another count.
if(NOT VANTOR_TEST_CORES)
  execute_process(COMMAND nproc OUTPUT_VARIABLE vantor_cores OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE vantor_nproc_failed ERROR_QUIET)
  if(vantor_nproc_failed OR NOT vantor_cores)
    cmake_host_system_information(RESULT vantor_cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  set(VANTOR_TEST_CORES ${vantor_cores} CACHE STRING "Cores the tests may use")
endif()

# Every test draws with one worker thread of the CPU Vulkan driver
# (LP_NUM_THREADS; by default it starts one per core for every process):
# `ctest -j N` runs N tests at once, and each keeps about one core busy, so N
# cores are used and none is shared by several drawing threads. Each thread
# the driver starts also costs the sanitizer's set-up of a thread.
# Under ThreadSanitizer the driver starts none and draws on the calling thread.
if(VANTOR_SANITIZE MATCHES "thread")
  set(VANTOR_TEST_LP_THREADS 0 CACHE STRING "CPU Vulkan driver threads per test process")
else()
  set(VANTOR_TEST_LP_THREADS 1 CACHE STRING "CPU Vulkan driver threads per test process")
endif()
if(VANTOR_TEST_LP_THREADS GREATER VANTOR_TEST_CORES)
  set(VANTOR_TEST_LP_THREADS ${VANTOR_TEST_CORES})
endif()
set(VANTOR_TEST_ENVIRONMENT "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;LP_NUM_THREADS=${VANTOR_TEST_LP_THREADS}")

# vantor_test_headers()
#   GoogleTest's and GoogleMock's headers, precompiled once for every test
#   executable: parsing them took a few seconds of each test unit's build.
#   The target is built with the flags the test executables use, so one
#   precompiled header serves them all (GCC ignores it, and parses the headers
#   as usual, where the flags of a unit do not match).
function(vantor_test_headers)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/vantor_test_headers.cpp "// precompiled test headers\n")
  add_library(vantor_test_headers STATIC ${CMAKE_CURRENT_BINARY_DIR}/vantor_test_headers.cpp)
  target_link_libraries(vantor_test_headers PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(vantor_test_headers PRIVATE
    _REENTRANT
    VANTOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  vantor_test_code_options(vantor_test_headers)
  target_precompile_headers(vantor_test_headers PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# A test program's unity batches are twice as large as a module's: its files
# share most of their headers and, at -O0, each unit compiles its own copy of
# every template they instantiate (the test support's writer records and
# their vectors, GoogleTest's assertions). Sixteen files a batch instead of
# eight took a third off a sample of test units (517 s to 354 s of CPU);
# thirty-two took half, in units that need much more memory each.
set(VANTOR_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Files per unity batch of a test program")

# vantor_tests(<name> DEPS <targets...> [CORES <n> <gtest filter>]...)
#   A GoogleTest executable from the .cpp files of the current folder, one
#   CTest entry per test case. Tests link only their own rung and below.
#   CORES marks the test cases the filter names (Suite.Case, ':' between
#   several) as keeping n cores busy at once (several programs or threads
#   running together): ctest counts them as n of its -j slots (PROCESSORS, at
#   most VANTOR_TEST_CORES), so they do not crowd a small machine.
function(vantor_tests name)
  cmake_parse_arguments(T "" "" "DEPS;CORES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VANTOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  vantor_test_code_options(${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${VANTOR_TEST_UNITY_BATCH_SIZE})
  if(TARGET vantor_test_headers)
    # SDL's flags define _REENTRANT; a test program that does not link SDL
    # defines it too, so that the one precompiled header fits every program.
    target_compile_definitions(${name} PRIVATE _REENTRANT)
    target_precompile_headers(${name} REUSE_FROM vantor_test_headers)
  endif()
  # The environment, the cores and the costs are set on the discovered tests
  # by a script of this folder that ctest runs after the discovery (a
  # property handed through gtest_discover_tests loses the ';' between
  # variables, and the tests' names are known only once discovered).
  set(lists "")
  set(script "")
  set(wide "")
  set(n 0)
  while(T_CORES)
    list(POP_FRONT T_CORES cores filter)
    if(cores GREATER VANTOR_TEST_CORES)
      set(cores ${VANTOR_TEST_CORES})
    endif()
    math(EXPR n "${n} + 1")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${filter}" TEST_LIST ${name}_wide_${n}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND lists ${name}_wide_${n})
    string(APPEND script "if(${name}_wide_${n})\n  set_tests_properties(\${${name}_wide_${n}} PROPERTIES PROCESSORS ${cores})\nendif()\n")
    string(APPEND wide ":${filter}")
  endwhile()
  set(rest "")
  if(wide)
    string(SUBSTRING "${wide}" 1 -1 wide)
    set(rest TEST_FILTER "-${wide}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${rest} TEST_LIST ${name}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  list(APPEND lists ${name}_tests)
  set(found "")
  foreach(list IN LISTS lists)
    string(APPEND script "if(${list})\n  set_tests_properties(\${${list}} PROPERTIES ENVIRONMENT \"${VANTOR_TEST_ENVIRONMENT}\")\nendif()\n")
    string(APPEND found " \${${list}}")
  endforeach()
  # The long tests' measured seconds, so that ctest starts them first.
  string(APPEND script "include(\"${PROJECT_SOURCE_DIR}/cmake/TestCosts.cmake\")\n"
                       "vantor_test_costs(\"${PROJECT_SOURCE_DIR}/tests/TestCosts.txt\"${found})\n")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${file} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# vantor_fuzz(<name> <source> DEPS <targets...>)
#   A fuzz target (LLVMFuzzerTestOneInput). With VANTOR_FUZZ it is a libFuzzer
#   binary; in the test configuration the same code is linked with a replay
#   driver and its corpus under fuzz/corpus/<name> runs as a CTest entry.
function(vantor_fuzz name source)
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  if(VANTOR_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE ${F_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  elseif(VANTOR_TESTS)
    # The replay driver is compiled once for every target: its file-system
    # and stream headers took most of each target's compile time.
    if(NOT TARGET vantor_fuzz_replay)
      add_library(vantor_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    endif()
    add_executable(fuzz_${name} ${source} $<TARGET_OBJECTS:vantor_fuzz_replay>)
    target_link_libraries(fuzz_${name} PRIVATE ${F_DEPS})
    add_test(NAME fuzz_replay_${name}
             COMMAND fuzz_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
endfunction()

# vantor_bench(<name> <sources...> DEPS <targets...>)
function(vantor_bench name)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
endfunction()
