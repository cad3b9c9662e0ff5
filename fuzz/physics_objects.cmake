vantor_fuzz(physics_objects ${PROJECT_SOURCE_DIR}/fuzz/physics_objects.cpp DEPS HostMain TestSupport)
