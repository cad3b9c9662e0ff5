vantor_fuzz(net_framing ${PROJECT_SOURCE_DIR}/fuzz/net_framing.cpp DEPS Network)
