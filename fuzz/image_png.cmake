vantor_fuzz(image_png ${PROJECT_SOURCE_DIR}/fuzz/image_png.cpp DEPS IO)
