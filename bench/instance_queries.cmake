vantor_bench(instance_queries ${PROJECT_SOURCE_DIR}/bench/instance_queries.cpp DEPS World)
