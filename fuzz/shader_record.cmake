# The DXBC checksum of the test assembler lets mutated containers reach the
# translator's token reader instead of stopping at the checksum.
vantor_fuzz(shader_record ${PROJECT_SOURCE_DIR}/fuzz/shader_record.cpp DEPS GraphicsAPI TestSupport)
