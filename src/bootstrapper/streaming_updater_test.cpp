// The updater against the stand-in patch service and download server: packages made of
// archives, split into parts with a manifest, fetched through the streaming layer.
#include "bootstrapper/streaming_updater.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bootstrapper/bootstrap.h"
#include "bootstrapper/crash_report.h"
#include "bootstrapper/exceptions.h"
#include "bootstrapper/gui_controller_interface.h"
#include "bootstrapper/locator.h"
#include "bootstrapper/settings.h"
#include "platform/version/fixed_file_info.h"
#include "storage/retry_sleep.h"
#include "stream_package.h"
#include "streaming/transport.h"
#include "support/download_server_support.h"
#include "support/gui_controller_fake.h"
#include "support/log_capture_support.h"
#include "support/machine_root_support.h"
#include "support/setup_events_fake.h"
#include "support/setup_flow_fakes.h"
#include "support/system_info_fake.h"
#include "support/temp_dir.h"
#include "support/tvk_builder_support.h"
#include "trovik/archive_format.h"

namespace Bootstrapper {
namespace {

namespace fs = std::filesystem;

// Passed both to the storage layer's retry hook and to the updater's commit pause, so attempts
// that would wait between tries follow each other at once.
void NoSleep(uint32_t) {}

// A program with a version block of the build, as the version reader finds it.
std::string Program(uint16_t build, const std::string& body) {
    // The build is the last of the four version parts and is 16 bits wide, so a build passed in
    // has to fit in 65535.
    const uint16_t parts[4] = {1, 11, 6, build};
    uint8_t block[platform::version::kFixedFileInfoSize];
    platform::version::MakeFixedFileInfo(parts, block);
    // The magic is written as two literals because E is a hex digit: in one literal the escape
    // would run on into it. The explicit length 4 covers just these four bytes, and the version
    // block comes after the body.
    return std::string(
               "\x7f"
               "ELF",
               4) +
           body + std::string(reinterpret_cast<char*>(block), sizeof block);
}

// Pseudo-random but repeatable bytes: the same count and seed give the same string, so a test can
// compare installed files with a second call's result. A count of 0 gives an empty string.
std::string Filler(size_t n, uint32_t seed) {
    std::string bytes(n, 0);
    for (char& c : bytes) {
        // The unsigned state wraps modulo 2^32, and the top byte is taken because the low bits of
        // such a generator repeat soon. Seed 1 gives the state 1015568748, whose top byte is 60.
        seed = seed * 1664525 + 1013904223;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

struct Member {
    std::string name;
    std::string data;
};

// The archive bytes of the members, stored as they are, with their MD5s recorded.
std::string Archive(const std::vector<Member>& members, zvtest::TvkLayout* layout = nullptr) {
    zvtest::TvkOptions options;
    options.version = 3;
    options.attributes = Zelvarn::Trovik::kAttributeCrc32 | Zelvarn::Trovik::kAttributeMd5;
    zvtest::TvkBuilder builder(options);
    // Members are stored plain, so their bytes stand in the archive unchanged. The tests that
    // damage one byte at a known position, and the one that pads the archive to an exact size,
    // depend on that.
    for (const Member& m : members) builder.AddPlain(m.name, m.data);
    return builder.Build(layout);
}

// The two programs bring the archive above 80000 bytes, so a download takes at least five steps of
// 16384. It must also stay below six whole steps, 98304 bytes, because the step test pads it up to
// that size by an unsigned subtraction.
const std::vector<Member> kAgentPackage = {
    {"Agent.exe", Program(3100, Filler(30000, 1))},
    {"Agent.3100\\Agent.exe", Program(3100, Filler(50000, 2))},
    {"Agent.3100\\readme.txt", "the agent\n"},
};

class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The hook belongs to the whole process, not to this fixture, which is why TearDown sets
        // it back to null for the tests that follow.
        Zelvarn::Storage::SetRetrySleep(NoSleep);
        locator_ = std::make_shared<Locator>();
        // The data folder is set before the agent folder is asked for, so that agentDir_ lies
        // inside this test's temporary folder.
        locator_->SetHlvnDir(data_.str(), true);
        agentDir_ = locator_->GetAgentDir();
        fs::create_directories(agentDir_);
    }
    void TearDown() override { Zelvarn::Storage::SetRetrySleep(nullptr); }

    // Serves the archive bytes as a package named by `item` and answers the patch service
    // with its manifest for both products.
    void Serve(const std::string& archive, const std::string& item,
               const std::vector<std::string>& faults = {}, int32_t setupBuild = 2421) {
        // Each step needs the one before: the manifest contains the download server's address, the
        // patch service's answer contains the manifest's address, and the updater gets the patch
        // address through the locator. A second call replaces the servers and the updater of the
        // first.
        zvtest::WriteFile(made_ / "package.tvk", archive);
        const zvtest::HttpTestServer* http = nullptr;
        // Faults reach only the loopback server. With nginx server_ stays null, so PartRequests
        // and the other request checks can't be used in such a test.
        if (useNginx_) {
            nginx_ = std::make_unique<zvtest::NginxServer>(tree_.str());
            http = nginx_.get();
        } else {
            server_ = std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER,
                                                                       tree_.str(), faults);
            http = server_.get();
        }
        ASSERT_TRUE(http->ok());
        streampack::PackageOptions options;
        options.locations = {http->BaseUrl() + "/"};
        std::string plain, digest, error;
        // The item name is the path under which the updater looks for the package below its
        // storage folder, so it must match what the install under test asks for: a bare file name
        // for the agent, a path with folders for the setup.
        ASSERT_TRUE(streampack::WritePackage({{item, (made_ / "package.tvk").string()}},
                                             tree_.str(), options, &plain, &digest, &error))
            << error;
        // WritePackage puts the manifest into tree_, the served root, so the file name alone
        // completes the address.
        manifestUrl_ = http->BaseUrl() + "/" + fs::path(digest).filename().string();
        const std::string config = R"({"products": {"KVSR": {"setup_build": )" +
                                   std::to_string(setupBuild) + R"(, "setup_manifest": ")" +
                                   manifestUrl_ + R"(", "agent_build": 3100, "agent_manifest": ")" +
                                   manifestUrl_ + R"("}}})";
        patch_ = std::make_unique<zvtest::LoopbackPatchService>(ZV_PATCH_SERVICE, config);
        ASSERT_TRUE(patch_->ok());
        locator_->SetPatchUrl(patch_->BaseUrl() + "/patch");
        // An updater keeps the first answer about builds and manifests, so a test that serves
        // twice needs a new one each time to see the new addresses.
        updater_ = std::make_unique<StreamingUpdater>(&gui_, locator_);
        updater_->SetCommitPause(NoSleep);
    }

    void PlantOldAgent() {
        zvtest::WriteFile(fs::path(agentDir_) / "Agent.exe", "old launcher");
        // Both planted files are plain text without a version block, so the 1234 that the updater
        // logs can only come from the folder's name.
        zvtest::WriteFile(fs::path(agentDir_) / "Agent.1234/Agent.exe", "old agent");
    }
    void ExpectOldAgent() {
        EXPECT_EQ(zvtest::ReadFile(fs::path(agentDir_) / "Agent.exe"), "old launcher");
        EXPECT_EQ(zvtest::ReadFile(fs::path(agentDir_) / "Agent.1234/Agent.exe"), "old agent");
        EXPECT_FALSE(fs::exists(fs::path(agentDir_) / "Agent.3100"));
        // Looks at the direct entries of the agent folder only. An install that failed or was quit
        // must leave no half-made or set-aside copy there.
        for (const auto& entry : fs::directory_iterator(agentDir_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.ends_with(".temp") || name.ends_with(".trash")) << name;
        }
    }
    void ExpectNewAgent() {
        for (const Member& m : kAgentPackage) {
            std::string path = m.name;
            // Archive names use backslashes, while the extracted files lie in real subfolders, so
            // the separators are turned before the path is joined.
            std::replace(path.begin(), path.end(), '\\', '/');
            EXPECT_EQ(zvtest::ReadFile(fs::path(agentDir_) / path), m.data) << m.name;
        }
        EXPECT_FALSE(fs::exists(fs::path(agentDir_) / "Agent.1234.trash"));
    }

    // The code InstallAgent raised, 0 when it answered true, -1 for false.
    int32_t Install() {
        try {
            // Passing false for verify does not skip the digest check: the damaged package below
            // ends in 81 through this same call.
            return updater_->InstallAgent(false) ? 0 : -1;
        } catch (const BootstrapperException& e) {
            // EXPECT is used because the ASSERT macros return without a value and so don't compile
            // in a function that returns int32_t.
            EXPECT_TRUE(e.details.empty());
            return e.code;
        }
    }

    // The requests for the package's parts that the download server got.
    size_t PartRequests() const {
        size_t n = 0;
        // The comparison adds 1 for each path without the manifest's extension. One manifest
        // request and five range requests of a part count as 5.
        for (const auto& r : server_->Requests()) n += r.path.find(".mfil") == std::string::npos;
        return n;
    }

    // Members are destroyed in reverse order: the updater goes before the services and the
    // controller it points to, and the temporary folders go last, after the servers that read from
    // them.
    zvtest::TempDir data_, tree_, made_;
    std::string agentDir_;
    std::shared_ptr<Locator> locator_;
    zvtest::FakeGuiController gui_;
    zvtest::FakeSetupEvents events_;
    zvtest::ScopedLogCapture log_;
    bool useNginx_ = false;
    std::unique_ptr<zvtest::NginxServer> nginx_;
    std::unique_ptr<zvtest::LoopbackDownloadServer> server_;
    std::unique_ptr<zvtest::LoopbackPatchService> patch_;
    std::unique_ptr<StreamingUpdater> updater_;
    std::string manifestUrl_;
};

TEST(UpdaterCodes, OnlyTheAgentZoneRemaps) {
    // The mapping is no fixed offset: 71 to 73 move up by 7, 76 by 5 and 70 by 12. The last three
    // pairs are codes that must pass through unchanged even in the agent zone.
    const std::vector<std::pair<int32_t, int32_t>> agent = {{70, 82}, {71, 78}, {72, 79}, {73, 80},
                                                            {76, 81}, {40, 40}, {12, 12}, {55, 55}};
    for (const auto& [code, remapped] : agent) {
        EXPECT_EQ(RemapAgentInstallError(code, ZONE_INSTALLAGENT), remapped) << code;
        EXPECT_EQ(RemapAgentInstallError(code, ZONE_REPLACESETUP), code) << code;
    }
}

TEST_F(UpdaterTest, TheAgentPackageIsFetchedInStepsExtractedAndVerified) {
    PlantOldAgent();
    const std::string archive = Archive(kAgentPackage);
    Serve(archive, "SetupWin.tvk");
    // No query was made beforehand, so this first question about the agent makes the updater ask
    // the patch service. The later calls reuse that answer, which the single request at the end of
    // the test confirms.
    EXPECT_TRUE(updater_->IsAgentOutdated());
    EXPECT_EQ(updater_->GetRemoteAgentVersion(), 3100);
    EXPECT_TRUE(log_.Has(1, "Installed Agent is version 1234, remote Agent is version 3100"));
    ASSERT_EQ(Install(), 0);
    ExpectNewAgent();
    EXPECT_FALSE(fs::exists(fs::path(agentDir_) / "SetupWin.tvk"));
    EXPECT_FALSE(updater_->IsAgentOutdated());

    // Progress: one call per 16 KiB step in the agent's zone, the last step the remainder,
    // then 0 before extraction and 1 when done.
    const auto calls = gui_.ProgressCalls();
    // Division rounded up: 81000 bytes give 97383 / 16384, which is 5 steps, the last one shorter.
    const size_t steps = (archive.size() + 16383) / 16384;
    // The three calls besides the steps are a 0 before the first step, a 0 before extraction and
    // the closing 1.
    ASSERT_EQ(calls.size(), steps + 3);
    EXPECT_EQ(calls.front(), (zvtest::FakeGuiController::ProgressCall{ZONE_INSTALLAGENT, 0.0f}));
    for (size_t i = 0; i < steps; ++i) {
        const float expected = static_cast<float>(
            static_cast<double>(std::min<size_t>((i + 1) * 16384, archive.size())) /
            static_cast<double>(archive.size()));
        EXPECT_EQ(calls[1 + i],
                  (zvtest::FakeGuiController::ProgressCall{ZONE_INSTALLAGENT, expected}));
    }
    EXPECT_EQ(calls[steps + 1].fraction, 0.0f);
    EXPECT_EQ(calls.back(), (zvtest::FakeGuiController::ProgressCall{ZONE_INSTALLAGENT, 1.0f}));

    const auto reports = events_.Calls("ReportInstallReport");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].args[0], "install-agent");
    EXPECT_EQ(patch_->Requests().size(), 1u);
}

// A package of whole 16 KiB steps ends after its last one; one byte more takes a step of 1.
TEST_F(UpdaterTest, TheLastStepIsWhatRemains) {
    // The archive's size follows the filler member's byte for byte.
    std::vector<Member> members = kAgentPackage;
    members.push_back({"pad.bin", ""});
    // Measured with the empty filler member already in place, so its entry in the archive is
    // counted and only its data is still missing from the wanted size.
    const size_t bare = Archive(members).size();
    for (const size_t size : {size_t{6} * 16384, size_t{6} * 16384 + 1}) {
        SCOPED_TRACE(size);
        members.back().data = Filler(size - bare, 4);
        const std::string archive = Archive(members);
        ASSERT_EQ(archive.size(), size);
        Serve(archive, "SetupWin.tvk");
        gui_.onProgress = nullptr;
        // The fake controller collects calls over both rounds, so the steps of this round are what
        // came after this count, less the three calls that are not steps.
        const size_t before = gui_.ProgressCalls().size();
        ASSERT_EQ(Install(), 0);
        const auto calls = gui_.ProgressCalls();
        const size_t steps = calls.size() - before - 3;
        // 98304 bytes divide evenly into 6 steps. 98305 leave a remainder of 1 and need a seventh.
        EXPECT_EQ(steps, size % 16384 ? 7u : 6u);
        // Counted from the end: the last call is the closing 1, the one before it the 0 ahead of
        // extraction, the third the final download step and the fourth the step before that.
        const float last = calls[calls.size() - 3].fraction;
        const float beforeLast = calls[calls.size() - 4].fraction;
        EXPECT_EQ(last, 1.0f);
        // Divided in double and then narrowed, because the floats are compared exactly. For 98305
        // bytes this is 98304 / 98305, just under 1, which a float can still tell from 1.
        EXPECT_EQ(beforeLast, static_cast<float>(16384.0 * static_cast<double>(steps - 1) /
                                                 static_cast<double>(size)));
    }
}

TEST_F(UpdaterTest, TheAgentPackageInstallsFromNginx) {
    if (!zvtest::NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
    useNginx_ = true;
    PlantOldAgent();
    Serve(Archive(kAgentPackage), "SetupWin.tvk");
    ASSERT_EQ(Install(), 0);
    ExpectNewAgent();
    EXPECT_FALSE(fs::exists(fs::path(agentDir_) / "SetupWin.tvk"));
}

TEST_F(UpdaterTest, ADroppedConnectionIsFetchedAgain) {
    PlantOldAgent();
    Serve(Archive(kAgentPackage), "SetupWin.tvk", {"/SetupWin.tvk.0 2 reset-after 8000"});
    ASSERT_EQ(Install(), 0);
    ExpectNewAgent();
    // The cut range was asked for again.
    std::set<std::string> ranges;
    for (const auto& r : server_->Requests())
        if (r.path == "/SetupWin.tvk.0") ranges.insert(r.range);
    // The set holds a repeated range once, so one request more than distinct ranges means exactly
    // one was repeated with the same bounds. Had the download resumed at the cut, the range would
    // be a new one and the two counts equal. The archive is below 1 MiB, so there is just the one
    // part.
    EXPECT_EQ(ranges.size() + 1, PartRequests());
}

TEST_F(UpdaterTest, FailuresRaiseTheAgentZoneCodesAndKeepTheOldInstall) {
    struct Case {
        const char* label;
        std::string archive;
        std::vector<std::string> faults;
        int32_t code;
    };
    // 79 and 80 are the agent zone's forms of 72 and 73. The second case is 40000 filler bytes,
    // which download without trouble and fail only when opened as an archive.
    const std::vector<Case> cases = {
        {"server gone", Archive(kAgentPackage), {"* 2- refuse"}, 79},
        {"not an archive", Filler(40000, 9), {}, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PlantOldAgent();
        Serve(c.archive, "SetupWin.tvk", c.faults);
        EXPECT_EQ(Install(), c.code);
        ExpectOldAgent();
        EXPECT_FALSE(fs::exists(fs::path(agentDir_) / "SetupWin.tvk"));
    }
}

TEST_F(UpdaterTest, APackageThatFailsVerificationThreeTimesIsNotInstalled) {
    PlantOldAgent();
    zvtest::TvkLayout layout;
    std::string archive = Archive(kAgentPackage, &layout);
    // One byte of a stored member changed after its MD5 was recorded.
    const auto& member = layout.members.at("Agent.3100\\Agent.exe");
    // An XOR with a nonzero value is sure to change the byte, and offset 100 is well inside the
    // member's data. The archive's own structure stays intact, so it opens and extracts, and the
    // damage shows only in verification.
    archive[layout.base + member.dataPosition + 100] ^= 0x55;
    Serve(archive, "SetupWin.tvk");
    EXPECT_EQ(Install(), 81);
    ExpectOldAgent();
    // The retry message is logged after the third failure too. The closing message then follows it
    // and does not take its place.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(log_.Has(3,
                             "Agent verification failed. Retrying Agent download/extract. "
                             "retryCount=" +
                                 std::to_string(i)));
    }
    EXPECT_TRUE(log_.Has(3,
                         "Agent verification failed. Could not verify that the Agent "
                         "download/extraction was successful."));
    // Three whole downloads: the package file goes after every attempt.
    const size_t parts = (archive.size() + 1048575) / 1048576;
    // A lower bound, since a part is fetched in ranges and can take several requests. An archive
    // below 1 MiB is one part, so at least 3 requests are expected.
    EXPECT_GE(PartRequests(), 3 * parts);
    EXPECT_EQ(events_.Calls("ReportErrorString").size(), 3u);
}

TEST_F(UpdaterTest, QuitInTheMiddleLeavesTheOldInstall) {
    PlantOldAgent();
    Serve(Archive(kAgentPackage), "SetupWin.tvk");
    gui_.onProgress = [this](int32_t, float fraction) {
        // The archive is between 80000 and 98304 bytes, so one step is at most 0.21 of it and two
        // are at least 0.33. The quit therefore comes at the second step, with data on disk and
        // more to fetch.
        if (fraction > 0.3f) gui_.RequestQuit();
    };
    EXPECT_EQ(Install(), -1);
    ExpectOldAgent();
    EXPECT_FALSE(fs::exists(fs::path(agentDir_) / "SetupWin.tvk"));
}

TEST_F(UpdaterTest, ANewerSetupIsFoundAndExtractedIntoTheProductSetupFolder) {
    const std::string folder = locator_->GetProductSetupFolder();
    // The setup package is stored in the product setup folder but named relative to the data
    // folder, so the item has to carry the folders in between.
    const std::string item =
        fs::relative(fs::path(folder) / kSetupArchiveName, data_.path()).string();
    const std::string setup = Program(2422, Filler(40000, 5));
    Serve(Archive({{Settings::GetSetupExeName(), setup}}), item, {}, 2422);
    EXPECT_EQ(updater_->GetInstalledSetupBuild(), 0);
    EXPECT_TRUE(updater_->IsBootstrapperUpdateAvailable());
    EXPECT_EQ(updater_->GetLatestSetupBuild(), 2422);
    EXPECT_EQ(updater_->GetSetupManifestUrl(), manifestUrl_);
    ASSERT_TRUE(updater_->ReplaceSetup());
    EXPECT_EQ(zvtest::ReadFile(locator_->GetProductSetupExe()), setup);
    // The program is restarted into later, so the extracted file must have the owner's execute
    // bit. The mask ignores the other permission bits.
    EXPECT_EQ(fs::status(locator_->GetProductSetupExe()).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // The build was read as 0 before the install. That earlier result must not survive
    // ReplaceSetup, or the same update would be offered again.
    EXPECT_EQ(updater_->GetInstalledSetupBuild(), 2422);
    EXPECT_FALSE(updater_->IsBootstrapperUpdateAvailable());
    EXPECT_FALSE(fs::exists(fs::path(folder) / kSetupArchiveName));
}

// The packages of the packaging script: the stand-in agent, runnable once installed, and a
// setup of another build.
TEST_F(UpdaterTest, ThePackagingScriptsPackagesInstall) {
    // The server starts before the script runs because its address is an argument of the script
    // and ends up in the manifests.
    server_ = std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER, tree_.str());
    ASSERT_TRUE(server_->ok());
    zvtest::WriteFile(made_ / "setup", Program(2422, Filler(20000, 3)));
    // The paths stand in single quotes so that the shell takes a folder name with spaces as one
    // argument.
    const std::string command = std::string("'") + ZV_SOURCE_DIR +
                                "/scripts/make-packages' --build '" + ZV_BINARY_DIR + "' --out '" +
                                tree_.str() + "' --location '" + server_->BaseUrl() +
                                "/' --agent-build 3100 --setup '" + (made_ / "setup").string() +
                                "' > '" + (made_ / "urls").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream urls(zvtest::ReadFile(made_ / "urls"));
    std::map<std::string, std::string> manifests;
    // The script prints pairs of a name and an address separated by white space. The count is
    // checked before the lookups below, as operator[] would quietly add an empty address for a
    // missing name.
    for (std::string name, url; urls >> name >> url;) manifests[name] = url;
    ASSERT_EQ(manifests.size(), 2u);

    const std::string config =
        R"({"products": {"KVSR": {"setup_build": 2422, "setup_manifest": ")" + manifests["setup"] +
        R"(", "agent_build": 3100, "agent_manifest": ")" + manifests["agent"] + R"("}}})";
    patch_ = std::make_unique<zvtest::LoopbackPatchService>(ZV_PATCH_SERVICE, config);
    ASSERT_TRUE(patch_->ok());
    locator_->SetPatchUrl(patch_->BaseUrl() + "/patch");
    updater_ = std::make_unique<StreamingUpdater>(&gui_, locator_);

    EXPECT_TRUE(updater_->IsAgentOutdated());
    ASSERT_EQ(Install(), 0);
    EXPECT_FALSE(updater_->IsAgentOutdated());
    for (const char* program : {"Agent.exe", "Agent.3100/Agent.exe"}) {
        const std::string path = (fs::path(agentDir_) / program).string();
        // Running the installed programs shows more than a comparison of bytes would: they must be
        // whole and also executable.
        EXPECT_EQ(std::system(("'" + path + "' --help > /dev/null").c_str()), 0) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::path(agentDir_) / "Agent.3100/Halvane"));

    EXPECT_TRUE(updater_->IsBootstrapperUpdateAvailable());
    ASSERT_TRUE(updater_->ReplaceSetup());
    EXPECT_EQ(updater_->GetInstalledSetupBuild(), 2422);
}

// With the builds from the command line the agent manifest stays unknown: its download fails
// to start, and no service is asked.
TEST_F(UpdaterTest, AnAgentDownloadWithoutAManifestFailsToStart) {
    PlantOldAgent();
    Serve(Archive(kAgentPackage), "SetupWin.tvk");
    // This comes before anything else has made the updater ask, so the given address and build
    // count as the answer. 82 is the agent zone's form of 70.
    updater_->QueryPatchService(manifestUrl_, 2500);
    EXPECT_EQ(Install(), 82);
    EXPECT_TRUE(patch_->Requests().empty());
    EXPECT_TRUE(server_->Requests().empty());
    ExpectOldAgent();
}

// Once the setup is quitting nothing is downloaded, also when the query that the quit cut
// short left no manifest.
TEST_F(UpdaterTest, AQuitBeforeTheDownloadStartsNothing) {
    PlantOldAgent();
    Serve(Archive(kAgentPackage), "SetupWin.tvk");
    gui_.RequestQuit();
    // An empty address would normally lead to a request, but the quit comes first and no manifest
    // is learned. The result must still be -1 and not the 82 of a missing manifest, so the quit
    // has to be looked at before the manifest.
    updater_->QueryPatchService("", 0);
    EXPECT_EQ(Install(), -1);
    EXPECT_TRUE(patch_->Requests().empty());
    EXPECT_TRUE(server_->Requests().empty());
    ExpectOldAgent();
}

// A quit while a server sits on a range request ends the download within about one idle
// time-out of the attempt running, not after all the attempts and wakes of the range.
TEST_F(UpdaterTest, AQuitCutsARangeTheServerSitsOn) {
    const char* faults[] = {
        "/SetupWin.tvk.0 * delay 600000",            // accepts and never answers
        "/SetupWin.tvk.0 * stall-after 100 600000",  // stops in the middle of the body
    };
    // A reference to settings shared by the whole process, so the old time-out is kept and put
    // back after the loop.
    auto& config = Zelvarn::Streaming::GetTransportConfig();
    const uint32_t idle = config.timeout;
    config.timeout = 1000;
    PlantOldAgent();
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        Serve(Archive(kAgentPackage), "SetupWin.tvk", {fault});
        // Each round has its own controller, so the quit of the first fault does not end the
        // second download before it starts.
        zvtest::FakeGuiController gui;
        StreamingUpdater updater(&gui, locator_);
        updater.QueryPatchService("", 0);
        std::chrono::steady_clock::time_point quitAt{};
        std::thread quitter([&] {
            const auto start = std::chrono::steady_clock::now();
            // Waits for the first request for a part, so that the quit falls into a running range.
            // The limit of 20 seconds lets the thread finish, and quit, even if no request comes.
            while (PartRequests() == 0 &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the range is waited on
            quitAt = std::chrono::steady_clock::now();
            gui.RequestQuit();
        });
        bool installed = true;
        // An exception has to be caught here: leaving the loop with the thread not yet joined
        // would end the whole process. The flag starts as true, so a throw also fails the check
        // below.
        EXPECT_NO_THROW(installed = updater.InstallAgent(false));
        const auto ended = std::chrono::steady_clock::now();
        // The end time is taken before the join, so waiting for the thread is not measured. The
        // join also makes the thread's write to quitAt visible, so quitAt may be read only after
        // it.
        quitter.join();
        EXPECT_FALSE(installed);
        EXPECT_GT(PartRequests(), 0u);
        // Without the cut: five attempts of 1 s for each of the range's wakes.
        EXPECT_LT(ended - quitAt, std::chrono::seconds(3));
        ExpectOldAgent();
        EXPECT_FALSE(fs::exists(fs::path(agentDir_) / "SetupWin.tvk"));
    }
    config.timeout = idle;
}

// Builds given on the command line replace the query: no request, no agent manifest.
TEST_F(UpdaterTest, UpdateAvailabilityFollowsTheInstalledAndLatestBuilds) {
    struct Case {
        int32_t installed;  // 0: no setup copy
        int32_t latest;
        bool available;
    };
    // The two cases without a setup copy place the threshold at 2421: that build is no update and
    // 2422 is. With a copy, only a build above the copy's counts, so 2450 is not offered over
    // 2500.
    for (const Case c : {Case{2421, 2422, true}, Case{0, 2421, false}, Case{2500, 2450, false},
                         Case{0, 2422, true}, Case{2422, 2423, true}, Case{2422, 2422, false}}) {
        SCOPED_TRACE(std::to_string(c.installed) + " " + std::to_string(c.latest));
        // The locator is shared by all the cases and keeps the build it has read. Without this
        // reset a case would see the version of the previous one.
        locator_->installedSetupBuild = -1;
        fs::remove(locator_->GetProductSetupExe());
        if (c.installed)
            zvtest::WriteFile(locator_->GetProductSetupExe(),
                              Program(static_cast<uint16_t>(c.installed), "setup"));
        StreamingUpdater updater(&gui_, locator_);
        updater.QueryPatchService("http://127.0.0.1:1/setup.mfil", c.latest);
        EXPECT_EQ(updater.IsBootstrapperUpdateAvailable(), c.available);
        EXPECT_EQ(updater.GetInstalledSetupBuild(), c.installed);
        EXPECT_EQ(updater.GetAgentManifestUrl(), "");
        // A second call changes nothing: the build of the first stays, although this one names
        // another address and build 1.
        updater.QueryPatchService("http://127.0.0.1:1/other.mfil", 1);
        EXPECT_EQ(updater.GetLatestSetupBuild(), c.latest);
    }
}

// Put in place of the real crash report configurer, so that a run of the state machine does not
// set up crash reporting for the test process.
void IgnoreCrashConfiguration(const std::string&, int32_t) {}

// The state machine with this updater, scripted agent bridge and machine, against the stand-in
// services.
class UpdaterRun : public ::testing::Test {
  protected:
    // system_ takes its path from dir_, so dir_ must be declared before it. The running setup lies
    // in a download folder, apart from the product's copy, which gives the run somewhere else to
    // restart into.
    UpdaterRun() : system_((dir_ / "Downloads" / Settings::GetSetupExeName()).string()) {
        Zelvarn::Storage::SetRetrySleep(NoSleep);
        previous_ = SetCrashReportConfigurer(&IgnoreCrashConfiguration);
        zvtest::WriteFile(system_.path, "setup");
        productSetup_ = Data() / "Setup" / "kvcn" / Settings::GetSetupExeName();
    }
    ~UpdaterRun() override {
        SetCrashReportConfigurer(previous_);
        Zelvarn::Storage::SetRetrySleep(nullptr);
    }

    fs::path Data() const { return dir_ / "data"; }

    // Serves the archive as the package at the item below the storage folder; the patch
    // service offers it as the setup of the build and as agent 3100.
    void Serve(const std::string& archive, const std::string& item, int32_t setupBuild) {
        server_ = std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER, tree_.str());
        ASSERT_TRUE(server_->ok());
        zvtest::WriteFile(made_ / "package.tvk", archive);
        streampack::PackageOptions options;
        options.locations = {server_->BaseUrl() + "/"};
        std::string plain, digest, error;
        ASSERT_TRUE(streampack::WritePackage({{item, (made_ / "package.tvk").string()}},
                                             tree_.str(), options, &plain, &digest, &error))
            << error;
        manifest_ = server_->BaseUrl() + "/" + fs::path(digest).filename().string();
        patch_ = std::make_unique<zvtest::LoopbackPatchService>(
            ZV_PATCH_SERVICE, R"({"products": {"KVSR": {"setup_build": )" +
                                  std::to_string(setupBuild) + R"(, "setup_manifest": ")" +
                                  manifest_ + R"(", "agent_build": 3100, "agent_manifest": ")" +
                                  manifest_ + R"("}}})");
        ASSERT_TRUE(patch_->ok());
    }

    void Run() {
        BootstrapParts parts;
        parts.arguments = {system_.path, "--hlvndir=" + Data().string(), "--locale=enUS",
                           "--patchurl=" + patch_->BaseUrl() + "/patch"};
        parts.environment = &env_;
        parts.makeUpdater = [](IGuiController* controller, std::shared_ptr<Locator> locator) {
            return std::make_unique<StreamingUpdater>(controller, std::move(locator));
        };
        parts.makeAgentManager = [this](std::shared_ptr<LaunchManager> launchManager,
                                        std::shared_ptr<Locator>) {
            auto agent = std::make_unique<zvtest::FakeAgentManager>(std::move(launchManager));
            // Bootstrap takes ownership of the agent manager, and this plain pointer is kept only
            // to read its script afterwards.
            agent_ = agent.get();
            return agent;
        };
        Bootstrap bootstrap(&gui_, std::move(parts));
        bootstrap.ThreadMain();
        // Counted while bootstrap is still alive, since the agent manager goes with it at the end
        // of this function. Tests read startedAgent_ and not agent_.
        startedAgent_ = agent_->script.Count("StartAgent");
    }

    zvtest::TempDir dir_, tree_, made_;
    zvtest::ScopedMachineRoot machine_;
    zvtest::FakeSystemInfo system_;
    zvtest::FakeGuiController gui_;
    zvtest::FakeSetupEvents events_;
    zvtest::ScopedLogCapture log_;
    zvtest::FakeSetupEnvironment env_;
    zvtest::FakeAgentManager* agent_ = nullptr;
    // -1 means Run has not counted yet, so a check for 0 cannot pass on a run that never happened.
    int startedAgent_ = -1;
    fs::path productSetup_;
    std::unique_ptr<zvtest::LoopbackDownloadServer> server_;
    std::unique_ptr<zvtest::LoopbackPatchService> patch_;
    std::string manifest_;
    CrashReportConfigurer previous_ = nullptr;
};

// A newer setup in the patch service's answer is downloaded into the product setup folder,
// reported, and the run restarts into it. The stand-in copy cannot be executed, so no process
// named like the setup runs beside the other tests (they count those).
TEST_F(UpdaterRun, ANewerSetupIsInstalledReportedAndRestartedInto) {
    // An installed agent as new as the one offered, so only the setup is updated.
    zvtest::WriteFile(Data() / "Agent/Agent.exe", "agent");
    zvtest::WriteFile(Data() / "Agent/Agent.3100/Agent.exe", "agent");
    env_.versions[(Data() / "Agent/Agent.exe").string()] = {2, 6, 0, 3100};
    // The version is scripted under the path where the new setup will land, before the file
    // exists, so the run finds 2422 there after the download.
    env_.versions[productSetup_.string()] = {1, 11, 6, 2422};
    const std::string setup = Program(2422, Filler(30000, 7));
    Serve(Archive({{Settings::GetSetupExeName(), setup}}), "Setup/kvcn/SetupWin.tvk", 2422);
    Run();
    EXPECT_EQ(zvtest::ReadFile(productSetup_), setup);
    EXPECT_EQ(fs::status(productSetup_).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    const auto selfPatch = events_.Calls("ReportSelfPatch");
    ASSERT_EQ(selfPatch.size(), 1u);
    EXPECT_EQ(selfPatch[0].args, (std::vector<std::string>{manifest_, "2422"}));
    bool restarted = false;
    // The restart line may stand anywhere in the log, so every entry is searched and one match is
    // enough. The product path is part of the text, so a restart into the running copy would not
    // count.
    for (const hlvn::log::Entry& entry : log_.Entries())
        restarted |= entry.message.find("Respawning bootstrapper: path=" +
                                        productSetup_.string()) != std::string::npos;
    EXPECT_TRUE(restarted);
    // The restart comes before the agent stage, so this run must leave starting the agent to the
    // setup it hands over to.
    EXPECT_EQ(startedAgent_, 0);
    EXPECT_EQ(patch_->Requests().size(), 1u);
}

// An agent package whose files never match their digests ends the run with its error, and no
// agent is started.
TEST_F(UpdaterRun, AnAgentThatFailsVerificationIsNeverStarted) {
    zvtest::TvkLayout layout;
    std::string archive = Archive(kAgentPackage, &layout);
    const auto& member = layout.members.at("Agent.exe");
    archive[layout.base + member.dataPosition + 100] ^= 0x55;
    // Build 2421 is no update when there is no setup copy, so the run goes past the setup stage
    // and fails on the agent package, not on a setup download.
    Serve(archive, "SetupWin.tvk", 2421);
    Run();
    EXPECT_EQ(gui_.GetError().codeText, BootstrapperErrorCode(81));
    EXPECT_EQ(startedAgent_, 0);
    // The damaged launcher must not stay behind, and with no earlier install here there is no old
    // one to keep either.
    EXPECT_FALSE(fs::exists(Data() / "Agent/Agent.exe"));
}

}  // namespace
}  // namespace Bootstrapper
