// streampack: writes the split parts and the download manifest of a package.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "option_reader.h"
#include "stream_package.h"

namespace {

// The defaults quoted here repeat the initial values in PackageOptions, so both places must change
// together.
constexpr char kUsage[] =
    "Usage: streampack --out DIR --location URL [--location URL]... [--md5size N]\n"
    "                  [--splitsize N] [--fileversion N] [--server-path PATH] [--name NAME]\n"
    "                  FILE[=NAME]...\n"
    "\n"
    "Writes, for each FILE, its split parts \"NAME.0\", \"NAME.1\", ... below DIR/PATH: the data\n"
    "cut into chunks of --md5size bytes (default 16384), each followed by the 32 hex digits of\n"
    "its MD5, and --splitsize data bytes (default 1048576, a multiple of the MD5 size) per part.\n"
    "Then writes the manifest listing the files with one server item per --location (the URL\n"
    "prefix under which DIR is served, ending in '/') as DIR/NAME.mfil and as\n"
    "DIR/NAME-<md5 of the manifest>.mfil (NAME defaults to \"package\") and prints both paths.\n"
    "A FILE is listed under its own file name unless \"=NAME\" gives another, relative one.\n";

// Used for bad arguments and a failed package alike, so exit status 2 does not tell them apart.
// The message goes to stderr and leaves stdout to the two paths.
int Fail(const std::string& message) {
    std::fprintf(stderr, "streampack: %s\n", message.c_str());
    return 2;
}

// Accepts 1 to 2147483647 in decimal and otherwise leaves *out as it was. strtol stops at the
// first character it cannot use, so "16k" is refused because `end` is not at the terminator.
bool ReadInt(const std::string& text, int32_t* out) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value <= 0 || value > 0x7FFFFFFF) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    streampack::PackageOptions options;
    std::string out;
    std::vector<streampack::PackageFile> files;
    tools::OptionReader reader(argc, argv,
                               {"--out", "--location", "--server-path", "--name", "--md5size",
                                "--splitsize", "--fileversion"},
                               true);
    while (reader.Next()) {
        if (reader.help()) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const std::string& value = reader.value();
        if (reader.operand()) {
            // The first '=' divides source from name: "a.bin=sub/b.bin" reads a.bin and lists it
            // as sub/b.bin. Without one, "dir/a.bin" is listed as a.bin; if there is no slash
            // either, npos + 1 wraps to 0 and the whole text is the name.
            const size_t equals = value.find('=');
            streampack::PackageFile file;
            file.source = value.substr(0, equals);
            file.name = equals == std::string::npos ? value.substr(value.find_last_of('/') + 1)
                                                    : value.substr(equals + 1);
            files.push_back(file);
            continue;
        }
        const std::string& arg = reader.name();
        // Names not matched by the first four branches are taken as numbers, and what is neither
        // size falls to fileVersion, so an option added to the reader's list needs its own branch
        // here.
        if (arg == "--out")
            out = value;
        else if (arg == "--location")
            options.locations.push_back(value);
        else if (arg == "--server-path")
            options.serverPath = value;
        else if (arg == "--name")
            options.manifestName = value;
        else if (!ReadInt(value, arg == "--md5size"     ? &options.md5Size
                                 : arg == "--splitsize" ? &options.splitSize
                                                        : &options.fileVersion))
            return Fail("bad option " + arg + " " + value + " (see --help)");
    }
    if (!reader.error().empty()) return Fail(reader.error());
    if (out.empty()) return Fail("--out is required (see --help)");
    if (options.locations.empty()) return Fail("at least one --location is required (see --help)");
    if (files.empty()) return Fail("no FILE given (see --help)");
    std::string plain, digest, error;
    // The rule that the split size be a multiple of the MD5 size is left to WriteParts, whose
    // message comes back here.
    if (!streampack::WritePackage(files, out, options, &plain, &digest, &error)) return Fail(error);
    std::printf("%s\n%s\n", plain.c_str(), digest.c_str());
    return 0;
}
