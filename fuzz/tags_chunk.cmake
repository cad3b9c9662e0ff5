vantor_fuzz(tags_chunk ${PROJECT_SOURCE_DIR}/fuzz/tags_chunk.cpp DEPS GameData)
