# Binary buffers: zlib against python3 zlib, block and typed access against memcpy.
vantor_bench(buffer ${PROJECT_SOURCE_DIR}/bench/buffer.cpp DEPS IO)
