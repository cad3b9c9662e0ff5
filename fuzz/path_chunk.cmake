vantor_fuzz(path_chunk ${PROJECT_SOURCE_DIR}/fuzz/path_chunk.cpp DEPS GameData)
