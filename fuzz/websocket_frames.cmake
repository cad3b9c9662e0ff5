vantor_fuzz(websocket_frames ${PROJECT_SOURCE_DIR}/fuzz/websocket_frames.cpp DEPS Network)
