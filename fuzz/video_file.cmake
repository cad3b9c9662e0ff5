vantor_fuzz(video_file ${PROJECT_SOURCE_DIR}/fuzz/video_file.cpp DEPS GraphicsAPI)
