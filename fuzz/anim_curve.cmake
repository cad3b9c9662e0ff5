vantor_fuzz(anim_curve ${PROJECT_SOURCE_DIR}/fuzz/anim_curve.cpp DEPS Sequences)
