vantor_bench(instances ${PROJECT_SOURCE_DIR}/bench/instances.cpp DEPS World)
