vantor_fuzz(image_gif ${PROJECT_SOURCE_DIR}/fuzz/image_gif.cpp DEPS IO)
