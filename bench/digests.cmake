# MD5, SHA-1 and base64 of 100 MB against python3's hashlib and base64.
vantor_bench(digests ${PROJECT_SOURCE_DIR}/bench/digests.cpp DEPS StdLib)
