vantor_bench(collision_queries ${PROJECT_SOURCE_DIR}/bench/collision_queries.cpp DEPS World)
