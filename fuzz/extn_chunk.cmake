vantor_fuzz(extn_chunk ${PROJECT_SOURCE_DIR}/fuzz/extn_chunk.cpp DEPS Extensions)
