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
#include "trovik/file_object.h"
#include "trovik/qfile.h"
#include "trovik/streaming_seam.h"
#include "tvktool.h"

namespace Zelvarn::Streaming {
namespace {

void NoSleep(uint32_t) {}

std::string Member(size_t n, uint32_t seed, bool compressible) {
    std::string bytes(n, 0);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525 + 1013904223;
        bytes[i] =
            compressible ? static_cast<char>('a' + (i / 97) % 7) : static_cast<char>(seed >> 24);
    }
    return bytes;
}

class StreamedArchive : public ::testing::TestWithParam<const char*> {};

TEST_P(StreamedArchive, EveryMemberLoadsEqualToTheSourceFolder) {
    Storage::SetRetrySleep(NoSleep);
    zvtest::TempDir source, tree, work, made;
    const std::vector<std::pair<std::string, std::string>> members = {
        {"Agent.exe", Member(700'000, 1, false)},
        {"data/table.bin", Member(250'000, 2, true)},
        {"data/empty.txt", ""},
        {"readme.txt", Member(1234, 3, true)},
    };
    for (const auto& [name, bytes] : members) zvtest::WriteFile(source / name, bytes);
    const std::string archive = (made / "pkg.tvk").string();
    std::ostringstream out, err;
    const std::string folder = source.str();
    const char* argv[] = {"tvktool", "create", archive.c_str(), folder.c_str()};
    ASSERT_EQ(tvktool::Run(4, argv, out, err), 0) << err.str();

    std::unique_ptr<zvtest::HttpTestServer> server;
    if (std::string(GetParam()) == "nginx") {
        if (!zvtest::NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
        server = std::make_unique<zvtest::NginxServer>(tree.str());
    } else {
        server = std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER, tree.str());
    }
    ASSERT_TRUE(server->ok());
    streampack::PackageOptions options;
    options.locations = {server->BaseUrl() + "/"};
    std::string plain, digest, error;
    ASSERT_TRUE(streampack::WritePackage({{"pkg.tvk", archive}}, tree.str(), options, &plain,
                                         &digest, &error))
        << error;
    const std::string manifest =
        server->BaseUrl() + "/" + std::filesystem::path(digest).filename().string();
    ASSERT_TRUE(InitializeStreaming(manifest.c_str(), work.str().c_str()));

    Trovik::ArchiveHandle handle = 0;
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
        Storage::StorageManager::WaitForWriteBack();
        EXPECT_EQ(IsLogicalRangeLocal(file, 0, 100), 1);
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
        EXPECT_EQ(IsLogicalRangeLocal(file, bytes.size() / 2, 100), 1);
        EXPECT_TRUE(Trovik::IsFileLocal(file->file.get()));
        EXPECT_TRUE(Trovik::QFileCloseFile(file));
    }
    EXPECT_TRUE(Trovik::QFileCloseArchive(handle));
    ShutdownStreaming();
    Storage::SetRetrySleep(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Servers, StreamedArchive, ::testing::Values("loopback", "nginx"));

}  // namespace
}  // namespace Zelvarn::Streaming
