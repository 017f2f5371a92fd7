/*
 * Turns the argument list into a CommandLine in one pass from left to right, followed by the
 * checks that need the whole line. Two tables drive it: kCommands gives the command words with
 * their operand counts, kCodecs pairs codec names with type numbers. *out is filled as the pass
 * goes, so after a false result it holds only part of the line and only *error is of use.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tvktool {
namespace {

// The counts cover the words after the command, the archive among them: "extract" has a minimum of
// 2 for archive and folder, and its member names are optional.
struct CommandName {
    const char* name;
    Command command;
    size_t minOperands;
    size_t maxOperands;  // SIZE_MAX: any
};

// "help" takes any number of operands, so "help create" parses too, with "create" as an operand.
constexpr CommandName kCommands[] = {
    {"create", Command::kCreate, 2, 2},    {"add", Command::kAdd, 2, SIZE_MAX},
    {"list", Command::kList, 1, 1},        {"extract", Command::kExtract, 2, SIZE_MAX},
    {"verify", Command::kVerify, 1, 1},    {"delete", Command::kDelete, 2, SIZE_MAX},
    {"help", Command::kHelp, 0, SIZE_MAX},
};

struct Codec {
    const char* name;
    uint16_t type;
};

// The joined names carry the OR of their parts: 0x20 | 0x02 is 0x22, and 0x20 | 0x10 is 0x30. But
// 0x12 is lzma, not zlib with bzip2, so types must be compared whole and not bit by bit. A type of
// 0 cannot be added, since CodecType answers 0 for an unknown name.
constexpr Codec kCodecs[] = {{"zlib", 0x02},     {"bzip2", 0x10},         {"lzma", 0x12},
                             {"zero-run", 0x20}, {"zero-run+zlib", 0x22}, {"zero-run+bzip2", 0x30}};

// Base 0 lets the prefix choose the base: "4096" and "0x1000" are the same number, and "010" is 8.
// *value is written only on success.
bool ParseNumber(const std::string& text, uint64_t* value) {
    // strtoull would skip leading blanks and take a sign, turning "-1" into a huge number, so the
    // first character has to be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    // *end is the first character not used, so "4k" is refused.
    if (errno || *end) return false;
    *value = parsed;
    return true;
}

// The list replaces the codecs set before, the default included, and keeps the order given.
bool ParseCodecs(const std::string& list, std::vector<uint16_t>* codecs, std::string* error) {
    codecs->clear();
    size_t start = 0;
    // With "<=" the empty name after a last comma is looked at too: "zlib," fails on the name ''
    // just as "zlib,,lzma" and an empty list do.
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string name =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const uint16_t type = CodecType(name);
        if (!type) {
            *error = "unknown codec '" + name + "'";
            return false;
        }
        codecs->push_back(type);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

// The ranges and defaults in this text repeat those of ParseCommandLine, kCodecs and CommandLine;
// a change there needs one here. For example, the default sector size of 4096 is 512 << 3, from
// sectorShift = 3.
const char kUsage[] =
    "tvktool: builds, lists, unpacks and checks TVK archives\n"
    "\n"
    "usage:\n"
    "  tvktool create ARCHIVE FOLDER [archive options] [member options]\n"
    "      a new archive holding every file below FOLDER, named by its path below it\n"
    "  tvktool add ARCHIVE PATH... [--as NAME] [--replace] [member options]\n"
    "      adds files (a file under its own name, a folder's files under their paths\n"
    "      below it); --as names a single file, --replace overwrites members\n"
    "  tvktool list ARCHIVE [--long]\n"
    "      the member names; --long adds sizes and how each member is stored\n"
    "  tvktool extract ARCHIVE FOLDER [NAME...]\n"
    "      writes every member (or the named ones) below FOLDER\n"
    "  tvktool verify ARCHIVE\n"
    "      reads every member and checks it against its CRC32 and MD5\n"
    "  tvktool delete ARCHIVE NAME...\n"
    "      removes members\n"
    "\n"
    "archive options:\n"
    "  --format-version N  header version 0, 1 or 3 (default 3)\n"
    "  --sector-size N     bytes per sector, 512 << n up to 2 GiB (default 4096)\n"
    "  --md5-chunk N       version 3: an MD5 for every N stored bytes (default 0: none)\n"
    "  --compress-tables   store the hash and block tables compressed\n"
    "\n"
    "member options:\n"
    "  --codec LIST        codecs tried for each sector, smallest result kept; a comma list\n"
    "                      of zlib, bzip2, lzma, zero-run, zero-run+zlib, zero-run+bzip2\n"
    "                      (default zlib)\n"
    "  --store             store members uncompressed\n"
    "  --single-unit       compress each member as one unit instead of sectors\n"
    "\n"
    "other options:\n"
    "  --verbose, -v       also show the archive library's own diagnostics\n"
    "\n"
    "Member names use '\\' between folders and ignore case: of files whose names differ only\n"
    "in case, create and add keep the first in name order and skip the others, naming each.\n"
    "Symbolic links, FIFOs, sockets and devices are skipped and named too. Relative paths are\n"
    "taken from the current folder. list, extract and verify also find an archive behind\n"
    "other bytes (such as a setup program). Control characters in names are shown as \\xHH.\n"
    "Exit status: 0 done, 1 failed, 2 bad command line.\n";

// The match is exact, case included. ParseCodecs relies on 0 standing for no match.
uint16_t CodecType(const std::string& name) {
    for (const Codec& codec : kCodecs) {
        if (name == codec.name) return codec.type;
    }
    return 0;
}

const char* CodecName(uint16_t type) {
    for (const Codec& codec : kCodecs) {
        if (codec.type == type) return codec.name;
    }
    return "unknown";
}

// Options and operands may come in any order, and a single-value option given twice keeps the last
// value.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error) {
    *out = CommandLine{};
    const CommandName* command = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help wins at once: what follows is not looked at, and no operand count is checked. A
        // mistake before it has already ended the parse.
        if (arg == "--help" || arg == "-h") {
            out->command = Command::kHelp;
            return true;
        }
        // This has to come before the test for words below, which would take "-v" as a command or
        // operand.
        if (arg == "-v") {
            out->verbose = true;
            continue;
        }
        // Whatever does not start with "--" is a plain word, and so is "--" itself. The first word
        // must be a command, the later ones are operands.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--") {
            if (!command) {
                for (const CommandName& c : kCommands) {
                    if (arg == c.name) command = &c;
                }
                if (!command) {
                    *error = "unknown command '" + arg + "'";
                    return false;
                }
                out->command = command->command;
            } else {
                out->operands.push_back(arg);
            }
            continue;
        }
        // Options with a value take it from "--name=value" or from the next argument.
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        // The split is at the first '=', so "--as=a=b" gives the value "a=b".
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        // Taking the next argument moves i on, so the loop does not see the value again as a word
        // or option. It is taken even when it starts with "--".
        auto takeValue = [&]() {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        uint64_t number = 0;
        if (name == "--format-version") {
            if (!takeValue()) return false;
            if (!ParseNumber(value, &number) || (number != 0 && number != 1 && number != 3)) {
                *error = "the format version must be 0, 1 or 3";
                return false;
            }
            out->version = static_cast<uint16_t>(number);
        } else if (name == "--sector-size") {
            if (!takeValue()) return false;
            if (!ParseNumber(value, &number) || number < 512) {
                *error = "the sector size must be a power of two from 512 bytes to 2 GiB";
                return false;
            }
            // Finds the smallest shift whose size reaches the number, then demands an exact match.
            // 4096 stops at shift 3 (512 << 3) and passes; 5000 stops at 4 (8192) and is refused.
            // The limit of 22 is 2 GiB, so a larger number fails the match as well.
            uint16_t shift = 0;
            while (shift < 22 && (uint64_t{512} << shift) < number) ++shift;
            if ((uint64_t{512} << shift) != number) {
                *error = "the sector size must be a power of two from 512 bytes to 2 GiB";
                return false;
            }
            out->sectorShift = shift;
        } else if (name == "--md5-chunk") {
            if (!takeValue()) return false;
            // The bound keeps the cast below from cutting off bits; 0 passes and means no chunks.
            if (!ParseNumber(value, &number) || number > UINT32_MAX) {
                *error = "the MD5 chunk size must be a number of bytes below 4 GiB";
                return false;
            }
            out->rawChunkSize = static_cast<uint32_t>(number);
        } else if (name == "--codec") {
            if (!takeValue() || !ParseCodecs(value, &out->codecs, error)) return false;
        } else if (name == "--as") {
            if (!takeValue()) return false;
            out->storedName = value;
        } else if (hasValue) {
            *error = "option " + name + " takes no value";
            return false;
        } else if (name == "--compress-tables") {
            // From here on the options are plain switches; one written with "=value" was refused
            // by the branch on hasValue.
            out->compressTables = true;
        } else if (name == "--store") {
            out->store = true;
        } else if (name == "--single-unit") {
            out->singleUnit = true;
        } else if (name == "--replace") {
            out->replace = true;
        } else if (name == "--long") {
            out->longListing = true;
        } else if (name == "--verbose") {
            out->verbose = true;
        } else {
            *error = "unknown option '" + name + "'";
            return false;
        }
    }
    // These checks wait for the end of the loop because options may come in any order, such as
    // --md5-chunk before --format-version.
    if (!command) {
        *error = "no command given";
        return false;
    }
    if (out->operands.size() < command->minOperands ||
        out->operands.size() > command->maxOperands) {
        *error = std::string("wrong number of operands for '") + command->name + "'";
        return false;
    }
    // Two operands are the archive and a single path; with more paths one name could not serve
    // them all.
    if (!out->storedName.empty() && (out->command != Command::kAdd || out->operands.size() != 2)) {
        *error = "--as names the one file of an add";
        return false;
    }
    if (out->rawChunkSize && out->version < 3) {
        *error = "--md5-chunk needs format version 3";
        return false;
    }
    if (out->store && out->singleUnit) {
        *error = "--store and --single-unit exclude each other";
        return false;
    }
    return true;
}

}  // namespace tvktool
