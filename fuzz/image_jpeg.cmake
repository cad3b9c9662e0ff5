vantor_fuzz(image_jpeg ${PROJECT_SOURCE_DIR}/fuzz/image_jpeg.cpp DEPS IO)
