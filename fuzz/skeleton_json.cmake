vantor_fuzz(skeleton_json ${PROJECT_SOURCE_DIR}/fuzz/skeleton_json.cpp DEPS Animation)
