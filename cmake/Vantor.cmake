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

# vantor_tests(<name> DEPS <targets...>)
#   A GoogleTest executable from the .cpp files of the current folder, one
#   CTest entry per test case. Tests link only their own rung and below.
function(vantor_tests name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy")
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
    add_executable(fuzz_${name} ${source} ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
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
