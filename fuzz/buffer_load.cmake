vantor_fuzz(buffer_load ${PROJECT_SOURCE_DIR}/fuzz/buffer_load.cpp DEPS IO)
