vantor_fuzz(zip ${PROJECT_SOURCE_DIR}/fuzz/zip.cpp DEPS IO)
