/*
 * Tests file logging against real files in a temporary folder, both through a FileSink used
 * directly and through StartFileLog with the logging macro. The checks read the file back and
 * compare its bytes, line ends included. They cover truncation, a path that cannot be opened, and
 * several threads writing at once.
 */
#include "log/file_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/log_file.h"
#include "log/record.h"
#include "log/sink_registry.h"
#include "support/temp_dir.h"

namespace hlvn::log {
namespace {

// Each piece keeps its '\n', so that the caller can check the whole line end.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));  // a last line without its end
            break;
        }
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// Fixed field values make the expected line a constant; level 2 gives the letter I.
Entry MakeEntry(const std::string& message) {
    Entry entry;
    entry.source = "Main";
    entry.timestamp = "2026-12-18 01:45:01.000250";
    entry.level = 2;
    entry.message = message;
    entry.thread = "7";
    return entry;
}

class FileLogTest : public ::testing::Test {
  protected:
    // gtest runs this before it destroys the fixture, so logging is shut down while dir still
    // exists.
    void TearDown() override {
        Shutdown();
        SinkRegistry::Get().Clear();
    }
    zvtest::TempDir dir;
};

TEST_F(FileLogTest, FileSinkTruncatesAndWritesCrLfLinesAtOnce) {
    const auto path = dir / "a.log";
    zvtest::WriteFile(path, "old contents that must go\r\n");
    {
        FileSink sink(path.string());
        EXPECT_TRUE(sink.IsOpen());
        sink.Post(MakeEntry("one"));
        // Flushed line by line: on disk before the sink goes.
        EXPECT_EQ(zvtest::ReadFile(path), "I 2026-12-18 01:45:01.000250 [Main] {7} one\r\n");
        // Read back after the scope has destroyed the sink, which closes the test of both lines.
        sink.Write(MakeEntry("two\nlines"));
    }
    // Text mode: a line feed inside a message is written as CR LF too.
    EXPECT_EQ(zvtest::ReadFile(path),
              "I 2026-12-18 01:45:01.000250 [Main] {7} one\r\n"
              "I 2026-12-18 01:45:01.000250 [Main] {7} two\r\nlines\r\n");
}

TEST_F(FileLogTest, UnopenableFileLogsNothingSilently) {
    FileSink sink((dir / "missing" / "a.log").string());
    EXPECT_FALSE(sink.IsOpen());
    sink.Post(MakeEntry("lost"));
    sink.Flush();
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // A path comes back even though the folder is missing; the statement after it must neither
    // throw nor create the file.
    std::string path = StartFileLog((dir / "missing").string(), "halvane-setup.log");
    HLVN_LOG(GetMainSource(), 2) << "lost too";
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FileLogTest, EightThreadsWriteWholeLinesInTheLineFormat) {
    const auto logs = dir / "Logs";
    std::filesystem::create_directory(logs);
    const std::string path = StartFileLog(logs.string(), "halvane-setup.log");

    constexpr int kThreads = 8, kStatements = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kStatements; ++i) {
                int level = i % 6;  // 0 to 5; level 0 must never appear
                // The run of x varies the length from line to line, and its count can be worked
                // out again from the statement number.
                HLVN_LOG(GetMainSource(), level)
                    << "thread " << t << " statement " << i << " " << std::string(i % 50, 'x');
            }
        });
    for (auto& thread : threads) thread.join();

    // The groups are the level letter, the thread id text, the thread number and the statement
    // number. N is left out of the letters, so a level 0 line fails the match.
    const std::regex line(
        R"(([DIWEF]) \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} \[Main\] \{(\d+)\} )"
        R"(thread (\d) statement (\d+) x*\r\n)");
    const std::string levels = "NDIWEF";
    std::map<int, int> nextStatement;      // thread -> next statement expected
    std::map<int, std::string> threadIds;  // thread -> id text
    size_t count = 0;
    for (const std::string& text : SplitLines(zvtest::ReadFile(path))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << "not a whole line: " << text;
        int t = std::stoi(m[3]);
        int i = std::stoi(m[4]);
        EXPECT_EQ(m[1].str()[0], levels[static_cast<size_t>(i % 6)]) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), i % 50) << text;
        // Each thread's lines come in its own order, skipping only level 0.
        int& expected = nextStatement[t];
        // A new map entry starts at 0, which is skipped to 1; after statement 5 the next expected
        // is 6, skipped to 7.
        if (expected % 6 == 0) ++expected;
        EXPECT_EQ(i, expected) << text;
        expected = i + 1;
        // emplace keeps the id already stored, so later lines are compared with the thread's first
        // one.
        auto [it, fresh] = threadIds.emplace(t, m[2]);
        EXPECT_EQ(it->second, m[2].str()) << "one id per thread";
        ++count;
    }
    // Of 300 statements 50 have level 0, which leaves 250 for each thread and 2000 in all.
    EXPECT_EQ(count, static_cast<size_t>(kThreads * (kStatements - kStatements / 6)));
    EXPECT_EQ(threadIds.size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace hlvn::log
