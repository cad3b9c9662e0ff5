vantor_bench(sleep ${PROJECT_SOURCE_DIR}/bench/sleep.cpp DEPS Host)
