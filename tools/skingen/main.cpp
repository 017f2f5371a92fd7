// skingen: draws the setup window's pictures from code and writes them as PNG files, so that the
// skin can be reviewed and rebuilt.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/png/png_write.h"
#include "skin.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: skingen --out FOLDER\n"
                    "Draws every picture of the setup window's skin into FOLDER as PNG files.\n");
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "--out") != 0) {
        std::fprintf(stderr, "skingen: usage: skingen --out FOLDER (see --help)\n");
        return 2;
    }
    const std::string folder = argv[2];
    for (const skingen::Art& art : skingen::DrawSkin()) {
        const std::string path = folder + "/" + art.name;
        if (!platform::png::WritePng(path, art.bitmap)) {
            std::fprintf(stderr, "skingen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
