vantor_fuzz(value_read ${PROJECT_SOURCE_DIR}/fuzz/value_read.cpp DEPS IO)
