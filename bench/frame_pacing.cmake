vantor_bench(frame_pacing ${CMAKE_CURRENT_LIST_DIR}/frame_pacing.cpp DEPS HostMain)
