vantor_fuzz(particle_chunks ${PROJECT_SOURCE_DIR}/fuzz/particle_chunks.cpp DEPS Particles)
