vantor_fuzz(http_headers ${PROJECT_SOURCE_DIR}/fuzz/http_headers.cpp DEPS Network)
