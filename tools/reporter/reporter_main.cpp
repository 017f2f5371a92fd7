/*
 * Runs the reporter on the command line without the program's name.
 */
#include <string>
#include <vector>

#include "reporter.h"

int main(int argc, char** argv) {
    return reporter::Run(std::vector<std::string>(argv + 1, argv + argc));
}
