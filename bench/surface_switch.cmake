vantor_bench(surface_switch ${CMAKE_CURRENT_LIST_DIR}/surface_switch.cpp DEPS GraphicsAPI)
