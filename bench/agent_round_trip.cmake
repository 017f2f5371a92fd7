zv_bench(agent_round_trip SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_round_trip.cpp
         DEPS agent_connection agent_transport zv_testsupport)
add_dependencies(agent_round_trip agent_exe)
target_compile_definitions(agent_round_trip PRIVATE ZV_AGENT_EXE="$<TARGET_FILE:agent_exe>")
