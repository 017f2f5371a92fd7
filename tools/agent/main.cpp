// Agent.exe: the stand-in local update agent.
#include "agent_main.h"

int main(int argc, char** argv) {
    return agent::RunAgent(std::vector<std::string>(argv + 1, argv + argc));
}
