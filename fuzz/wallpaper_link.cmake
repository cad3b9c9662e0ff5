vantor_fuzz(wallpaper_link ${PROJECT_SOURCE_DIR}/fuzz/wallpaper_link.cpp DEPS Network)
