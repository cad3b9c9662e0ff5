vantor_fuzz(rollback_state ${PROJECT_SOURCE_DIR}/fuzz/rollback_state.cpp DEPS Multiplayer)
