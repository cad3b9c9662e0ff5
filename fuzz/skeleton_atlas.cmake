vantor_fuzz(skeleton_atlas ${PROJECT_SOURCE_DIR}/fuzz/skeleton_atlas.cpp DEPS Animation)
