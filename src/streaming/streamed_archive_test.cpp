// An archive made by tvktool, streamed from a loopback server and read through the archive
// library over the streaming layer.
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/retry_sleep.h"
#include "storage/storage_manager.h"
#include "stream_package.h"
#include "streaming/locality_helper.h"
#include "streaming/streaming.h"
#include "support/download_server_support.h"
#include "support/temp_dir.h"
#include "support/tvk_builder_support.h"
#include "support/trovik_write_support.h"
#include "trovik/file_object.h"
#include "trovik/qfile.h"
#include "trovik/streaming_seam.h"
#include "tvktool.h"

namespace Zelvarn::Streaming {
namespace {

// Stands in for the wait between retries, so that a retry costs the tests no real time.
void NoSleep(uint32_t) {}

// Makes repeatable content. Compressible bytes are runs of 97 equal letters from 'a' to 'g', so
// byte 97 is 'b' and byte 679 is 'a' again, whatever the seed. The others are the top byte of a
// generator whose 32-bit state wraps, so different seeds give different data that hardly
// compresses.
std::string Member(size_t n, uint32_t seed, bool compressible) {
    std::string bytes(n, 0);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525 + 1013904223;
        bytes[i] =
            compressible ? static_cast<char>('a' + (i / 97) % 7) : static_cast<char>(seed >> 24);
    }
    return bytes;
}

// The parameter names the server that delivers the package.
class StreamedArchive : public ::testing::TestWithParam<const char*> {};

TEST_P(StreamedArchive, EveryMemberLoadsEqualToTheSourceFolder) {
    Storage::SetRetrySleep(NoSleep);
    // In order: the folder to pack, the tree the server publishes, the local streaming folder, and
    // the place for the finished archive.
    zvtest::TempDir source, tree, work, made;
    // The sizes cover a large member that can be partly local, a compressible one, an empty one
    // and a short one.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"Agent.exe", Member(700'000, 1, false)},
        {"data/table.bin", Member(250'000, 2, true)},
        {"data/empty.txt", ""},
        {"readme.txt", Member(1234, 3, true)},
    };
    for (const auto& [name, bytes] : members) zvtest::WriteFile(source / name, bytes);
    const std::string archive = (made / "pkg.tvk").string();
    std::ostringstream out, err;
    // Kept in a variable because argv holds a pointer into it.
    const std::string folder = source.str();
    const char* argv[] = {"tvktool", "create", archive.c_str(), folder.c_str()};
    ASSERT_EQ(tvktool::Run(4, argv, out, err), 0) << err.str();

    std::unique_ptr<zvtest::HttpTestServer> server;
    // Converted to std::string because comparing the raw pointers would not compare the text.
    if (std::string(GetParam()) == "nginx") {
        if (!zvtest::NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
        server = std::make_unique<zvtest::NginxServer>(tree.str());
    } else {
        server = std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER, tree.str());
    }
    ASSERT_TRUE(server->ok());
    streampack::PackageOptions options;
    // The package options need the server's address, so the server starts first and the tree is
    // filled while it runs.
    options.locations = {server->BaseUrl() + "/"};
    std::string plain, digest, error;
    ASSERT_TRUE(streampack::WritePackage({{"pkg.tvk", archive}}, tree.str(), options, &plain,
                                         &digest, &error))
        << error;
    // The digest is a path on disk; its file name alone is joined to the server's address.
    const std::string manifest =
        server->BaseUrl() + "/" + std::filesystem::path(digest).filename().string();
    ASSERT_TRUE(InitializeStreaming(manifest.c_str(), work.str().c_str()));

    Trovik::ArchiveHandle handle = 0;
    // Opened by its path in the streaming folder, although this test never copied the archive
    // there.
    ASSERT_TRUE(Trovik::QFileOpenArchive((work / "pkg.tvk").c_str(), 0, 0, &handle));
    {
        // A read at the start of the big member fetches that part only.
        Trovik::HQFILERecord* file = nullptr;
        ASSERT_EQ(Trovik::QFileOpenFile(handle, "Agent.exe", 0, &file), 1);
        EXPECT_EQ(IsMemberLocal(file), 0);
        EXPECT_EQ(IsLogicalRangeLocal(file, 600'000, 100), 0);
        std::string head(100, 0);
        uint32_t done = 0;
        ASSERT_TRUE(Trovik::QFileReadFile(file, head.data(), 100, &done));
        EXPECT_EQ(head, members[0].second.substr(0, 100));
        // Fetched blocks are written back separately from the read, so presence is only checked
        // after this wait.
        Storage::StorageManager::WaitForWriteBack();
        EXPECT_EQ(IsLogicalRangeLocal(file, 0, 100), 1);
        // Still remote: the 100-byte read did not pull in the whole 700,000-byte member.
        EXPECT_EQ(IsLogicalRangeLocal(file, 600'000, 100), 0);
        EXPECT_EQ(IsMemberLocal(file), 0);
        EXPECT_TRUE(Trovik::QFileCloseFile(file));
    }
    for (const auto& [name, bytes] : members) {
        SCOPED_TRACE(name);
        void* data = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(Trovik::QFileLoadFile(handle, name.c_str(), &data, &size, 0, 0));
        EXPECT_EQ(std::string(static_cast<const char*>(data), size), bytes);
        Trovik::QFileUnloadFile(data);
        // Presence follows the write-back of the fetched blocks.
        Storage::StorageManager::WaitForWriteBack();
        Trovik::HQFILERecord* file = nullptr;
        ASSERT_EQ(Trovik::QFileOpenFile(handle, name.c_str(), 0, &file), 1);
        EXPECT_TRUE(IsStreamingStream(Trovik::QFileGetArchiveStream(file)));
        EXPECT_EQ(IsMemberLocal(file), 1);
        // Starts at the middle: 617 for the 1234-byte readme.txt. For the empty member it is 100
        // bytes from offset 0, past its end, and that must count as local too.
        EXPECT_EQ(IsLogicalRangeLocal(file, bytes.size() / 2, 100), 1);
        EXPECT_TRUE(Trovik::IsFileLocal(file->file.get()));
        EXPECT_TRUE(Trovik::QFileCloseFile(file));
    }
    EXPECT_TRUE(Trovik::QFileCloseArchive(handle));
    // Streaming is shut down after the archive that reads through it is closed, and the retry hook
    // is reset so that it does not reach later tests.
    ShutdownStreaming();
    Storage::SetRetrySleep(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Servers, StreamedArchive, ::testing::Values("loopback", "nginx"));

// A patched member is local only when every level of its chain is: base.tvk holds the file,
// p1.tvk patches it and p2.tvk patches that, all three streamed. Members span several blocks,
// so opening an archive (header and tables) leaves most of a member's bytes remote.
TEST(StreamedPatchChain, IsLocalWhenEveryLevelIs) {
    Storage::SetRetrySleep(NoSleep);
    zvtest::TempDir made, tree, work;
    // Three unrelated versions of one member. Being hard to compress, they stay large when stored
    // and so span many blocks.
    const std::string base = Member(200'000, 1, false), middle = Member(200'000, 2, false),
                      top = Member(200'000, 3, false);
    // Each patch leads from the version one level below to its own, so reading the top version
    // needs all three archives.
    const struct {
        const char* file;
        std::string data;
        uint32_t flags;
    } archives[] = {{"base.tvk", base, Trovik::kFileCompress},
                    {"p1.tvk", zvtest::MakePatch(base, middle), Trovik::kFilePatch},
                    {"p2.tvk", zvtest::MakePatch(middle, top), Trovik::kFilePatch}};
    std::vector<streampack::PackageFile> files;
    for (const auto& a : archives) {
        zvtest::TvkOptions options;
        options.version = 3;
        options.rawChunkSize = 4096;
        const std::string path = (made / a.file).string();
        // The archive is first built with a small filler member, then reopened as writable so that
        // the library itself adds data.bin with the flags under test.
        zvtest::WriteFile(path, zvtest::TvkBuilder(options).AddPlain("seed", "s").Build());
        Trovik::ArchiveHandle archive = 0;
        ASSERT_TRUE(Trovik::QFileOpenArchive(path.c_str(), 0, Trovik::kOpenWritable, &archive));
        ASSERT_TRUE(zvtest::WriteMember(archive, "data.bin", a.data, a.flags)) << a.file;
        // Closed here because the package is made from the file on disk.
        ASSERT_TRUE(Trovik::QFileCloseArchive(archive));
        files.push_back({a.file, path});
    }
    zvtest::LoopbackDownloadServer server(ZV_DOWNLOAD_SERVER, tree.str());
    ASSERT_TRUE(server.ok());
    streampack::PackageOptions options;
    options.locations = {server.BaseUrl() + "/"};
    std::string plain, digest, error;
    ASSERT_TRUE(streampack::WritePackage(files, tree.str(), options, &plain, &digest, &error))
        << error;
    const std::string manifest =
        server.BaseUrl() + "/" + std::filesystem::path(digest).filename().string();
    ASSERT_TRUE(InitializeStreaming(manifest.c_str(), work.str().c_str()));

    Trovik::ArchiveHandle handles[3] = {};
    // Opened from the base up, with i as the second argument, so an index means the same level in
    // archives, handles and the rows below.
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(
            Trovik::QFileOpenArchive((work / archives[i].file).c_str(), i, 0, &handles[i]));
    // Fetches one archive's member with the MD5 entries behind it.
    auto fetch = [&](uint32_t level) {
        Trovik::ArchiveHandle holder = 0;
        Trovik::ArchivePtr archive;
        Trovik::ArchiveBlockEntry entry{};
        ASSERT_TRUE(Trovik::QFileGetFileEntry(handles[level], "data.bin", nullptr, 0, &holder,
                                              &archive, &entry));
        // Rounds up to whole 4096-byte chunks, the size set when the archives were built. A stored
        // size of 200,000 gives 49 entries, which at 16 bytes each add 784 bytes to the range.
        const uint64_t entries = (entry.storedSize + 4095) / 4096;
        FetchStatus status{};
        // The entry's position counts from the start of the archive, so the archive's base is
        // added to get the position in the stream.
        ASSERT_TRUE(FetchRange(archive->storage->streaming, archive->base + entry.dataPosition,
                               entry.storedSize + 16 * entries, &status, 0));
        Storage::StorageManager::WaitForWriteBack();
    };
    Trovik::HQFILERecord* file = nullptr;
    // Handle 0 stands for no single archive; the name is looked up among the open ones. The file
    // stays open through all the rows, so its answers must follow the fetches and not the state at
    // opening.
    ASSERT_EQ(Trovik::QFileOpenFile(0, "data.bin", 0, &file), 1);
    // Fetched from the top down: the chain is local only once its base is.
    const struct {
        int fetched;  // archive fetched before the row, -1 none
        int chain;    // the top member (two levels of patch)
        int p1;       // p1's member (one level)
    } rows[] = {{-1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0, 1, 1}};
    // After p2 and p1 are fetched, both columns are still 0, because each chain ends in base.tvk.
    // Fetching that one turns both to 1.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fetched);
        if (row.fetched >= 0) fetch(static_cast<uint32_t>(row.fetched));
        EXPECT_EQ(IsPatchChainLocal(0, "data.bin"), row.chain);
        EXPECT_EQ(IsMemberLocal(file), row.chain);
        // Even 10 bytes of a patched member count as local only when the whole chain is.
        EXPECT_EQ(IsLogicalRangeLocal(file, 1000, 10), row.chain);
        EXPECT_EQ(Trovik::IsFileLocal(file->file.get()), row.chain == 1);
        EXPECT_EQ(IsPatchChainLocal(handles[1], "data.bin"), row.p1);
    }
    std::string text(top.size(), 0);
    uint32_t done = 0;
    ASSERT_TRUE(Trovik::QFileReadFile(file, text.data(), static_cast<uint32_t>(text.size()), &done));
    // Compared inside EXPECT_TRUE, so a mismatch does not print 200,000 raw bytes.
    EXPECT_TRUE(text == top);
    EXPECT_TRUE(Trovik::QFileCloseFile(file));
    // -1 means there is no answer, as opposed to 0 for a member that is known but not local.
    EXPECT_EQ(IsPatchChainLocal(0, "no such member"), -1);
    // Without the base archive the chain cannot be followed to its end.
    EXPECT_TRUE(Trovik::QFileCloseArchive(handles[0]));
    EXPECT_EQ(IsPatchChainLocal(0, "data.bin"), -1);
    // Asking through p2's own handle does not help, since its chain still needs the closed base.
    EXPECT_EQ(IsPatchChainLocal(handles[2], "data.bin"), -1);
    // Starts at 1 because the base archive is already closed.
    for (uint32_t i = 1; i < 3; ++i) EXPECT_TRUE(Trovik::QFileCloseArchive(handles[i]));
    ShutdownStreaming();
    Storage::SetRetrySleep(nullptr);
}

}  // namespace
}  // namespace Zelvarn::Streaming
