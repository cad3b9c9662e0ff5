# mimalloc is loaded at run time (see the source): no link against it.
vantor_bench(memory_manager ${PROJECT_SOURCE_DIR}/bench/memory_manager.cpp DEPS Platform ${CMAKE_DL_LIBS})
