vantor_bench(variables ${CMAKE_CURRENT_SOURCE_DIR}/variables.cpp DEPS World)
