zv_bench(policy_trigger SOURCES ${CMAKE_CURRENT_LIST_DIR}/policy_trigger.cpp
         DEPS agent_policy agent_messages agent_connection json zv_testsupport)
add_dependencies(policy_trigger agent_exe)
target_compile_definitions(policy_trigger PRIVATE ZV_AGENT_EXE="$<TARGET_FILE:agent_exe>")
