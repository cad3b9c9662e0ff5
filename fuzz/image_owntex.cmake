vantor_fuzz(image_owntex ${PROJECT_SOURCE_DIR}/fuzz/image_owntex.cpp DEPS IO)
