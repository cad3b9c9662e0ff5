vantor_fuzz(texture_pages ${PROJECT_SOURCE_DIR}/fuzz/texture_pages.cpp DEPS Graphics)
