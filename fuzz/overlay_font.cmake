vantor_fuzz(overlay_font ${PROJECT_SOURCE_DIR}/fuzz/overlay_font.cpp DEPS Debug)
