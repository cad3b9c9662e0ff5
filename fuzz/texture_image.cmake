vantor_fuzz(texture_image ${PROJECT_SOURCE_DIR}/fuzz/texture_image.cpp DEPS GraphicsAPI)
