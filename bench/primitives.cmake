vantor_bench(primitives ${CMAKE_CURRENT_LIST_DIR}/primitives.cpp ${PROJECT_SOURCE_DIR}/tests/support/VectorWriter.cpp DEPS Graphics PkgConfig::SDL2)
