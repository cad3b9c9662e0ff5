vantor_bench(sprites ${CMAKE_CURRENT_LIST_DIR}/sprites.cpp DEPS GraphicsAPI)
