# The vertex builder's fast and validating handlers against appending the
# same bytes to a std::vector<uint8_t>.
vantor_bench(vertex_builder ${PROJECT_SOURCE_DIR}/bench/vertex_builder.cpp DEPS GraphicsAPI)
