vantor_fuzz(physics_script ${PROJECT_SOURCE_DIR}/fuzz/physics_script.cpp DEPS HostMain TestSupport)
