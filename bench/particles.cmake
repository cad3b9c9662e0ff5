vantor_bench(particles ${CMAKE_CURRENT_LIST_DIR}/particles.cpp DEPS Particles)
