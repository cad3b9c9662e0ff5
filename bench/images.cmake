vantor_bench(images ${PROJECT_SOURCE_DIR}/bench/images.cpp ${PROJECT_SOURCE_DIR}/tests/support/OwnTexture.cpp DEPS IO)
