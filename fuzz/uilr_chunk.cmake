vantor_fuzz(uilr_chunk ${PROJECT_SOURCE_DIR}/fuzz/uilr_chunk.cpp DEPS HostMain)
