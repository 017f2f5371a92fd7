// tvktool: builds, lists, unpacks and checks TVK archives; tvktool --help tells how.
#include <iostream>

#include "core/startup/startup.h"
#include "tvktool.h"

int main(int argc, char** argv) {
    Zelvarn::Startup::Run();
    return tvktool::Run(argc, argv, std::cout, std::cerr);
}
