vantor_fuzz(rollback_value ${PROJECT_SOURCE_DIR}/fuzz/rollback_value.cpp DEPS Multiplayer)
