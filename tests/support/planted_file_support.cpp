/*
 * Puts one chosen kind of file system object at a path for a test to run into.
 */
#include "support/planted_file_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace zvtest {

void Plant(const std::filesystem::path& at, Planted what, const std::filesystem::path& target,
           const std::string& text) {
    switch (what) {
        case Planted::kNothing:
            break;
        case Planted::kFile:
            WriteFile(at, text);
            break;
        case Planted::kLink:
            // The target need not exist, so this can make a dangling link; the hard link below
            // needs an existing one.
            std::filesystem::create_symlink(target, at);
            break;
        case Planted::kHardLink:
            std::filesystem::create_hard_link(target, at);
            break;
        case Planted::kFifo:
            // ASSERT_EQ returns from the function on failure, so Plant must stay void.
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
            break;
        case Planted::kFolder:
            std::filesystem::create_directory(at);
            break;
    }
}

}  // namespace zvtest
