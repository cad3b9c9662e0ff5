vantor_fuzz(sequence_chunk ${PROJECT_SOURCE_DIR}/fuzz/sequence_chunk.cpp DEPS Sequences)
