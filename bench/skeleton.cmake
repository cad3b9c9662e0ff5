vantor_bench(skeleton ${CMAKE_CURRENT_LIST_DIR}/skeleton.cpp DEPS Animation)
