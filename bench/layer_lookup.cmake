# Layer element look-up by id against std::unordered_map::find.
vantor_bench(layer_lookup ${PROJECT_SOURCE_DIR}/bench/layer_lookup.cpp DEPS Layers)
