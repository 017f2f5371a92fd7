/*
 * Tests patch members from end to end on three archives, where p1.tvk patches base.tvk and p2.tvk
 * patches p1.tvk. Build writes them through the library, so the write side of the patch unit runs
 * too, and OpenAll opens them for lookups by name. The tests read the top member whole, in part
 * and as raw patch data, then damage one level at a time and look for that level's message. The
 * last test calls the patch unit directly on a small stack made by hand.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/hash/md5.h"
#include "core/startup/startup.h"
#include "patch/patch_chunks.h"
#include "support/test_data_support.h"
#include "support/trovik_test_support.h"
#include "support/trovik_write_support.h"
#include "trovik/file_object.h"
#include "trovik/io_stack.h"
#include "trovik/memory_file.h"
#include "trovik/patch_member.h"

namespace {

using namespace Zelvarn::Trovik;

// Three texts of equal length, so a read that stopped at the wrong level would show in the content
// and not in the size.
const std::string kBase = zvtest::TextBytes(30000, 1);
const std::string kMiddle = zvtest::TextBytes(30000, 2);
const std::string kTop = zvtest::TextBytes(30000, 3);

class PatchMembers : public zvtest::TrovikTest {
  protected:
    // base.tvk holds the file, p1.tvk patches it, p2.tvk patches that.
    void Build() {
        zvtest::TvkOptions options;
        options.version = 3;
        // Raw chunks make ReadStoredHead take its verifying path, which the damaged header case
        // below depends on.
        options.rawChunkSize = 4096;
        const struct {
            const char* file;
            std::string data;
            uint32_t flags;
        } archives[] = {{"base.tvk", kBase, kFileCompress},
                        {"p1.tvk", zvtest::MakePatch(kBase, kMiddle), kFilePatch},
                        {"p2.tvk", zvtest::MakePatch(kMiddle, kTop), kFilePatch}};
        for (const auto& a : archives) {
            const std::string path = (temp_ / a.file).string();
            // The archive starts with only a seed member; data.bin is added after opening it as
            // writable.
            zvtest::WriteFile(path, zvtest::TvkBuilder(options).AddPlain("seed", "s").Build());
            ArchiveHandle archive = 0;
            ASSERT_TRUE(QFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
            ASSERT_TRUE(zvtest::WriteMember(archive, "data.bin", a.data, a.flags)) << a.file;
            ASSERT_TRUE(QFileCloseArchive(archive));
        }
    }
    void OpenAll(uint32_t topFlags = 0) {
        const char* files[] = {"base.tvk", "p1.tvk", "p2.tvk"};
        // The rising second argument puts p2.tvk in front for lookups through handle 0. Only this
        // top archive receives `topFlags`.
        for (uint32_t i = 0; i < 3; ++i) {
            ArchiveHandle archive = 0;
            ASSERT_TRUE(
                QFileOpenArchive((temp_ / files[i]).c_str(), i, i == 2 ? topFlags : 0, &archive));
            Track(archive);
        }
    }
    void Flip(const char* file, uint64_t position) {
        std::fstream bytes((temp_ / file).string(),
                           std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekg(static_cast<std::streamoff>(position));
        const char old = static_cast<char>(bytes.get());
        // A file stream needs a seek between a read and a write, and the read has also moved the
        // position on by one.
        bytes.seekp(static_cast<std::streamoff>(position));
        // Flipping one bit changes the byte whatever its value was.
        bytes.put(static_cast<char>(old ^ 0x40));
    }
    uint64_t DataPosition(const char* file) {
        ArchiveHandle archive = 0;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
        // functions.
        EXPECT_TRUE(QFileOpenArchive((temp_ / file).c_str(), 0, 0, &archive));
        const uint64_t position = zvtest::EntryOf(archive, "data.bin").dataPosition;
        QFileCloseArchive(archive);
        return position;
    }
};

TEST_F(PatchMembers, TwoLevelChainReadsAsItsTopTarget) {
    Build();
    OpenAll();
    std::string text;
    ASSERT_TRUE(Load(0, "data.bin", &text));
    EXPECT_TRUE(text == kTop);
    HQFILERecord* file = nullptr;
    ASSERT_EQ(QFileOpenFile(0, "data.bin", 0, &file), 1);
    EXPECT_EQ(QFileGetFileSize(file), static_cast<int64_t>(kTop.size()));
    // A read of part of the file goes through the kept target, while the load above asks for the
    // whole text.
    ASSERT_TRUE(ReadRange(file, 1000, 500, &text));
    EXPECT_EQ(text, kTop.substr(1000, 500));
    // Starting exactly at the end must succeed with no bytes.
    ASSERT_TRUE(ReadRange(file, kTop.size(), 10, &text));
    EXPECT_EQ(text, "");
    QFileCloseFile(file);
}

// With archive flag 0x2000 a patch member reads as its patch data.
TEST_F(PatchMembers, RawPatchDataWithTheHeaderFlag) {
    Build();
    OpenAll(kOpenReadPatchHeaders);
    std::string text;
    ASSERT_TRUE(Load(0, "data.bin", &text));
    // The 28-byte header is not part of what is read, since the entry was moved past it.
    EXPECT_TRUE(text == zvtest::MakePatch(kMiddle, kTop));
}

// Each level is checked: the base's bytes against the source MD5, each patch's data against
// its header, the patch's header itself.
TEST_F(PatchMembers, DamageAtAnyLevelFailsTheRead) {
    // 28 + 20000 lies in the patch data behind the header, 4 is the flags field of the header, and
    // 5000 falls in the stored bytes of the base.
    struct Case {
        const char* file;
        uint64_t offset;  // from the member's data position
        const char* message;
    } cases[] = {
        {"p1.tvk", 28 + 20000, "Read delta error"},
        {"p2.tvk", 4, "fail in Read"},
        {"base.tvk", 5000, "Read source error"},
    };
    for (const Case& c : cases) {
        // Builds the archives anew for each case, so the damage of one case does not reach the
        // next.
        Build();
        Flip(c.file, DataPosition(c.file) + c.offset);
        OpenAll();
        zvtest::ErrorWatch watch;
        std::string text;
        EXPECT_FALSE(Load(0, "data.bin", &text)) << c.file;
        EXPECT_TRUE(watch.Has(-1, c.message)) << c.file << "\n" << watch.Dump();
        TearDown();
    }
}

// The layers below a new patch member refuse to open: the member is closed below and left
// with the empty stack, and the failure names the stack open.
TEST(PatchUnit, AFailedOpenBelowIsAStackOpenError) {
    Zelvarn::Startup::Run();
    // Static because the lambdas become plain function pointers and cannot capture; set to zero
    // again below so that a repeated run starts fresh.
    static int closes = 0;
    closes = 0;
    System_Trovik::StackLayer layers[2] = {};
    layers[0].operations[System_Trovik::kIoOpen] = [](const System_Trovik::StackLayer*,
                                                     System_Trovik::IoRequest*) { return false; };
    layers[0].operations[System_Trovik::kIoClose] = [](const System_Trovik::StackLayer*,
                                                      System_Trovik::IoRequest*) {
        ++closes;
        return true;
    };
    layers[1].below = &layers[0];
    // The upper layer gets the real patch unit's functions, and its `below` leads to the two
    // fakes.
    for (uint32_t slot = 0; slot < System_Trovik::kIoSlotCount; ++slot)
        layers[1].operations[slot] = System_Trovik::RealPatchUnit().operations[slot];
    // An empty memory file supplies a file object without an archive.
    HQFILERecord* record = System_Trovik::OpenMemoryFile(nullptr, 0, "patch");
    ASSERT_NE(record, nullptr);
    // The flags stay zero, so DeltaOpen takes the path for a new member and calls the open below
    // first.
    System_Trovik::IoRequest open{};
    open.operation = System_Trovik::kIoOpen;
    open.file = record->file.get();
    zvtest::ErrorWatch watch;
    EXPECT_FALSE(layers[1].operations[System_Trovik::kIoOpen](&layers[1], &open));
    EXPECT_TRUE(watch.Has(131, "System_Trovik::delta_open - stack open error")) << watch.Dump();
    EXPECT_TRUE(watch.Has(131, "System_Trovik::delta_open - error and close")) << watch.Dump();
    EXPECT_EQ(closes, 1);
    QFileCloseFile(record);
}

}  // namespace
