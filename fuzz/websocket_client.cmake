vantor_fuzz(websocket_client ${PROJECT_SOURCE_DIR}/fuzz/websocket_client.cpp DEPS Network)
