vantor_fuzz(vector_blob ${PROJECT_SOURCE_DIR}/fuzz/vector_blob.cpp DEPS Graphics)
