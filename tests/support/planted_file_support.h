#pragma once

#include <filesystem>
#include <string>

namespace zvtest {

// What an attacker (or an accident) leaves at a name the program is about to write.
enum class Planted {
    kNothing,
    kFile,      // a plain file holding the text
    kLink,      // a symbolic link to the target
    kHardLink,  // a second name of the target
    kFifo,
    kFolder,
};

// Puts it at the path; the target must exist for a hard link.
void Plant(const std::filesystem::path& at, Planted what,
           const std::filesystem::path& target = {}, const std::string& text = "old");

}  // namespace zvtest
