# The DXBC checksum of the test assembler lets mutated containers reach the
# translator's token reader instead of stopping at the checksum. The
# assembler is compiled in (the test-support library exists only in the
# test configuration).
vantor_fuzz(shader_record ${PROJECT_SOURCE_DIR}/fuzz/shader_record.cpp DEPS GraphicsAPI)
if(TARGET fuzz_shader_record)
  find_package(OpenSSL REQUIRED)
  target_sources(fuzz_shader_record PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/DxbcAssembler.cpp)
  target_link_libraries(fuzz_shader_record PRIVATE OpenSSL::Crypto)
endif()
