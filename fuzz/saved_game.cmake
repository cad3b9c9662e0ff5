vantor_fuzz(saved_game ${PROJECT_SOURCE_DIR}/fuzz/saved_game.cpp DEPS HostMain)
target_compile_definitions(fuzz_saved_game PRIVATE SAVED_GAME_FILE="${PROJECT_SOURCE_DIR}/fuzz/saved_game.win")
