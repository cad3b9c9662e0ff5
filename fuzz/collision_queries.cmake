vantor_fuzz(collision_queries ${PROJECT_SOURCE_DIR}/fuzz/collision_queries.cpp DEPS HostMain)
target_compile_definitions(fuzz_collision_queries PRIVATE COLLISION_GAME_FILE="${PROJECT_SOURCE_DIR}/fuzz/collision_queries.win")
