vantor_fuzz(feds ${PROJECT_SOURCE_DIR}/fuzz/feds.cpp DEPS GameData)
