#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tvk_builder_support.h"
#include "trovik/qfile.h"

namespace zvtest {

// Messages added to the calling thread's error record after a mark.
class ErrorWatch {
  public:
    ErrorWatch();
    // Whether a message with the code (any code for -1) whose text contains `text` came in.
    bool Has(int64_t code, const std::string& text) const;
    std::string Dump() const;

  private:
    uint32_t first_;
};

// Archives opened by a test are closed at its end; the settings point at a temporary folder.
class TrovikTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Opens built bytes as an archive held in memory.
    Zelvarn::Trovik::ArchiveHandle OpenBytes(const std::string& bytes, uint32_t flags = 0,
                                             uint32_t priority = 0,
                                             const char* name = "memory.tvk");
    // Writes the bytes to a file in the temporary folder and opens it.
    Zelvarn::Trovik::ArchiveHandle OpenFile(const std::string& bytes, uint32_t flags = 0,
                                            uint32_t priority = 0,
                                            const std::string& file = "a.tvk");
    // Keeps a handle for closing at the end.
    Zelvarn::Trovik::ArchiveHandle Track(Zelvarn::Trovik::ArchiveHandle handle);
    void Close(Zelvarn::Trovik::ArchiveHandle handle);

    // The whole member through QFileLoadFile; false when it fails.
    static bool Load(Zelvarn::Trovik::ArchiveHandle archive, const std::string& name,
                     std::string* data, uint32_t flags = 0);
    // A range of an open file through QFileSetFilePointer and QFileReadFile.
    static bool ReadRange(Zelvarn::Trovik::HQFILERecord* file, uint64_t position, uint32_t length,
                          std::string* data);

    TempDir temp_;
    std::vector<Zelvarn::Trovik::ArchiveHandle> handles_;
    std::vector<std::unique_ptr<std::string>> keep_;
};

}  // namespace zvtest
