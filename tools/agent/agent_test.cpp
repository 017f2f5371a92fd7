// Agent.exe against itself: curl over HTTP, a small client over the pipe.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "platform/pipe/pipe_client.h"
#include "platform/pipe/pipe_errors.h"
#include "platform/version/fixed_file_info.h"
#include "support/child_process_support.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

// Starts real agent processes in temporary folders and checks their replies, their request log and
// the files they leave. AgentProcess copies the program, spawns it and learns its port from
// Agent.dat; AgentTest adds a token and one call, Send, that turns a request into either a curl
// run or a pipe frame and brings both back as an Answer, so one expectation can serve both
// transports. A test has to start the agent before it sends, because port and token come from
// there. The agent counts requests and moves its operations on as they are polled, so the order
// and number of requests in a test are part of what it checks.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// The value is also printed in failure messages through int(via): 0 is HTTP, 1 is the pipe.
enum class Via { kHttp, kPipe };

// The status stays -1 when curl got no HTTP status, when the pipe could not be opened, written or
// read, and when a pipe reply is too short or lacks its closing zero byte. A dropped connection
// therefore looks the same on both transports.
struct Answer {
    int status = -1;  // -1: no reply at all
    std::string body;

    // Parses the body anew at each call and returns a copy, so a test that reads several members
    // of one reply keeps the object instead of calling this again.
    json::Object Json() const {
        json::Object object;
        json::Reader::Read(body, object);
        return object;
    }
};

// An absent member gives -1, which differs from an "error" member that is present and 0. A test
// that expects 0 thus also proves that the member is there.
double Number(const json::Object& object, const char* name) {
    auto it = object.Find(name);
    return it == object.end() ? -1 : it->element.AsNumber().Value();
}

std::string Text(const json::Object& object, const char* name) {
    auto it = object.Find(name);
    return it == object.end() ? "<none>" : it->element.AsString().Value();
}

// The fixed places are tried in order and must be executable. The bare name at the end leaves the
// search to whatever starts the child.
std::string CurlPath() {
    for (const char* path : {"/usr/bin/curl", "/usr/local/bin/curl", "/bin/curl"})
        if (::access(path, X_OK) == 0) return path;
    return "curl";
}

// One Agent.exe copied into a folder of its own and started from there.
class AgentProcess {
  public:
    // `launcher`: a program that starts the agent with the rest of the words (prlimit, say).
    AgentProcess(const fs::path& folder, const std::string& scenario,
                 std::vector<std::string> arguments = {"--locale=zhCN\n--session=S1\n--switcherbeta"},
                 std::vector<std::string> launcher = {})
        : folder_(folder) {
        // No error when the folder exists already, which a second agent started in the same folder
        // relies on.
        fs::create_directories(folder);
        // Ready() takes the mere existence of this file as the sign that the agent listens. One
        // left by an earlier agent in this folder would be believed at once, and its old port
        // used.
        fs::remove(folder / "Agent.dat");
        exe_ = (folder / "Agent.exe").string();
        fs::copy_file(ZV_AGENT_EXE, exe_, fs::copy_options::overwrite_existing);
        fs::copy_file(ZV_HALVANE_STUB, folder / "Halvane", fs::copy_options::overwrite_existing);
        zvtest::WriteFile(folder / "Agent.scenario.json", scenario);
        // The agent's path follows the launcher's own words: {"prlimit", "--nofile=24:24"} becomes
        // prlimit --nofile=24:24 .../Agent.exe. Without a launcher the agent itself is argv[0].
        launcher.push_back(exe_);
        // These pointers lead into the strings of launcher and arguments, so neither vector may
        // change from here until the spawn. That is why the agent's path is appended first.
        std::vector<char*> argv;
        for (auto& a : launcher) argv.push_back(a.data());
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The "p" form searches PATH for a name without a slash, such as prlimit. prlimit replaces
        // itself with the program it is given, so pid_ is the agent's own process in that case
        // too. Errors come back as the return value, hence the comparison with 0.
        EXPECT_EQ(::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    }

    ~AgentProcess() {
        // Wait() sets pid_ to -1 once the child is reaped, so an agent that has already ended is
        // not signalled; its number could belong to another process by then.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Wait needs a place for the code, but here the call serves to collect the child so
            // that it does not stay behind as a zombie.
            int code;
            Wait(5s, &code);
        }
    }

    // Waits for the port file; false when the agent ended or never wrote one.
    bool Ready() {
        // Nothing here looks at the process itself: an agent that ended early is noticed by the
        // ten seconds running out.
        bool written = zvtest::WaitFor([&] { return fs::exists(folder_ / "Agent.dat"); }, 10s);
        // std::stoi stops at the line end after the number, so "40123\n" gives 40123.
        if (written) port_ = uint16_t(std::stoi(zvtest::ReadFile(folder_ / "Agent.dat")));
        return written;
    }

    // The exit code once the agent ended by itself within the limit; false otherwise.
    bool Wait(std::chrono::milliseconds limit, int* code) {
        // Filled by the successful waitpid. A normal end yields the exit code; death by a signal
        // yields 128 plus its number, so SIGTERM (15) reads as 143. On a timeout *code is left as
        // it was.
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended. That
        // successful call also reaps it, so the status can be had once.
        bool ended = zvtest::WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) return false;
        // Marks the child as gone for the destructor.
        pid_ = -1;
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& exe() const { return exe_; }
    const fs::path& folder() const { return folder_; }
    std::string PipeName(bool withPort) const {
        // The agent's full path stands between the pipe prefix and ".pipe", as in
        // ...Agent.exe.40123.pipe or ...Agent.exe.pipe. The form with the port needs Ready()
        // first, since port_ is 0 until then.
        return "\\\\.\\pipe" + exe_ + (withPort ? "." + std::to_string(port_) : "") + ".pipe";
    }

  private:
    fs::path folder_;
    std::string exe_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// Each test gets a fresh object of this fixture, and with it fresh folders, no agent and an empty
// token.
class AgentTest : public ::testing::Test {
  protected:
    // The default for the arguments is a single word that holds three options separated by line
    // ends, not three words.
    void Start(const std::string& scenario,
               std::vector<std::string> arguments = {"--locale=zhCN\n--session=S1\n--switcherbeta"}) {
        std::string withLog = scenario;
        // Goes in right behind the opening brace and ends in a comma, so the scenario must begin
        // with "{" and have at least one member: {"port": 0} becomes {"request_log": "...",
        // "port": 0}.
        withLog.insert(1, "\"request_log\": \"" + LogPath() + "\", ");
        // The new agent is started before the assignment destroys the old object. A test that
        // starts twice must therefore see the first agent end beforehand, as both use the same
        // folder.
        agent_ = std::make_unique<AgentProcess>(AgentFolder(), withLog, arguments);
        ASSERT_TRUE(agent_->Ready());
        // Needs the port that Ready() has just read. It also counts as the first request for
        // /agent, which matters where that record changes from one read to the next.
        RefreshToken();
    }

    fs::path AgentFolder() const { return root_.path() / "ProgramData/Halvane/Agent"; }
    std::string LogPath() const { return (dir_ / "requests.jsonl").string(); }

    // GET /agent answers whatever token comes with it, so this works with the empty token at the
    // start and with a stale one after a rotation.
    void RefreshToken() { token_ = Text(Send(Via::kHttp, "GET", "/agent").Json(), "authorization"); }

    // The two flags leave out one header each, to provoke the refusals: no token gives 401, no pid
    // gives 400. The pid sent is that of the test process.
    Answer Send(Via via, const std::string& method, const std::string& path,
                const std::string& body = "", bool withToken = true, bool withPid = true) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (withToken) headers.emplace_back("Authorization", token_);
        if (withPid) headers.emplace_back("pid", std::to_string(::getpid()));
        return via == Via::kHttp ? Http(method, path, body, headers) : Pipe(true, method, path, body, headers);
    }

    Answer Http(const std::string& method, const std::string& path, const std::string& body,
                const std::vector<std::pair<std::string, std::string>>& headers) {
        std::string out = (dir_ / "curl.out").string();
        // Removed first, so that the body of an earlier reply cannot be taken for this one's.
        fs::remove(out);
        // The body goes to the file while -w prints the status code to standard output, so the
        // child's output is just "200" or the like. --noproxy "*" keeps proxy settings in the
        // environment away from the loopback address.
        std::vector<std::string> argv{CurlPath(), "-s", "--noproxy", "*", "-o", out, "-w", "%{http_code}",
                                      "-X", method};
        for (const auto& [name, value] : headers) argv.insert(argv.end(), {"-H", name + ": " + value});
        // The body travels through a file because a large one, such as the 3 MiB of the last test,
        // does not fit on a command line. --data-binary keeps its line ends as they are. An empty
        // body adds no options at all.
        if (!body.empty()) {
            zvtest::WriteFile(dir_ / "curl.in", body);
            argv.insert(argv.end(), {"-H", "Content-Type: text/plain", "--data-binary", "@" + (dir_ / "curl.in").string()});
        }
        argv.push_back("http://127.0.0.1:" + std::to_string(agent_->port()) + path);
        zvtest::ChildResult result = zvtest::RunChild(argv, dir_.str(), 20s);
        Answer answer;
        // curl prints 000 when it got no reply; that reads as 0 and leaves the status at -1.
        int code = std::atoi(result.output.c_str());
        if (code > 0) answer = {code, zvtest::ReadFile(out)};
        return answer;
    }

    Answer Pipe(bool withPort, const std::string& method, const std::string& path, const std::string& body,
                const std::vector<std::pair<std::string, std::string>>& headers) {
        // The frame is method, path, header lines and body, each closed by a zero byte. GET /agent
        // without headers or body is GET\0/agent\0\0\0. The zero must be added as a character: a
        // "\0" literal would append nothing.
        std::string frame = method + '\0' + path + '\0';
        for (const auto& [name, value] : headers) frame += name + ":" + value + "\n";
        frame += '\0' + body + '\0';
        std::unique_ptr<platform::pipe::PipeConnection> connection;
        Answer answer;
        if (platform::pipe::OpenPipe(agent_->PipeName(withPort), &connection, 1000) != 0) return answer;
        // The agent is a child of this process, so the other end of the pipe must belong to the
        // same user.
        EXPECT_EQ(connection->Peer().uid, ::geteuid());
        std::string reply;
        // The shortest valid reply is five bytes: four for the status, none for the body and the
        // closing zero.
        if (connection->WriteMessage(frame) != 0 || connection->ReadMessage(&reply, 20000) != 0 ||
            reply.size() < 5 || reply.back() != '\0')
            return answer;
        // The status is little-endian: 0x90 0x01 0x00 0x00 is 0x190, which is 400. The uint8_t
        // casts keep a byte such as 0x90 from being extended as a negative char, and the top byte
        // is widened to unsigned before its shift by 24.
        answer.status = int32_t(uint8_t(reply[0]) | uint8_t(reply[1]) << 8 | uint8_t(reply[2]) << 16 |
                                uint32_t(uint8_t(reply[3])) << 24);
        // Cuts off four status bytes in front and the zero at the end: a seven-byte reply leaves
        // the two bytes of "{}".
        answer.body = reply.substr(4, reply.size() - 5);
        return answer;
    }

    std::vector<json::Object> LogLines() {
        std::vector<json::Object> lines;
        std::string text = zvtest::ReadFile(LogPath());
        // Takes only text that a line end closes, so a line the agent is still writing is left for
        // a later call.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            json::Object line;
            json::Reader::Read(text.substr(start, end - start), line);
            lines.push_back(line);
        }
        return lines;
    }

    // Members are destroyed in reverse order, so agent_ below ends its process while its folder,
    // its log and the machine root still exist. Keep it declared after them.
    zvtest::TempDir dir_;
    zvtest::ScopedMachineRoot root_;
    zvtest::ScopedEnv noScenario_{"ZV_AGENT_SCENARIO", std::nullopt};
    std::unique_ptr<AgentProcess> agent_;
    std::string token_;
};

TEST_F(AgentTest, StartsOnLoopbackWritesItsPortAndAnswersStatusOnEveryTransport) {
    // Port 0 lets the system choose a free port, so a test does not depend on a particular one;
    // the agent tells the choice through Agent.dat.
    Start(R"({"port": 0})");
    EXPECT_EQ(zvtest::ReadFile(AgentFolder() / "Agent.dat"), std::to_string(agent_->port()) + "\n");
    // Sent without token and pid: this is the resource a client gets its token from, so it has to
    // answer without either.
    Answer status = Send(Via::kHttp, "GET", "/agent", "", false, false);
    ASSERT_EQ(status.status, 200);
    // The form the client's scanner reads: "key": "value", with one blank after the colon.
    std::regex form(R"(\{"version": "2\.6\.0\.318", "pid": [0-9]+, "user_id": "S-1-22-1-)" +
                    std::to_string(::geteuid()) +
                    R"(", "authorization": "[0-9a-f]{32}", "session": "S1", "state": 1004, "progress": 1\.0\})");
    EXPECT_TRUE(std::regex_match(status.body, form)) << status.body;
    platform::version::FixedFileInfo block;
    ASSERT_TRUE(platform::version::ReadFixedFileInfo(agent_->exe(), &block));
    EXPECT_EQ(block.fileVersionMS, 0x20006u);
    EXPECT_EQ(block.fileVersionLS, 0x13eu);
    // The bodies are compared whole, token included, so this also shows that both pipe names lead
    // to the same agent and that reading /agent does not make a new token.
    for (bool withPort : {true, false}) {
        Answer viaPipe = Pipe(withPort, "GET", "/agent", "", {});
        EXPECT_EQ(viaPipe.status, 200) << withPort;
        EXPECT_EQ(viaPipe.body, status.body);
    }
    std::vector<json::Object> log = LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(Text(log[0], "event"), "start");
    // The branch comes from the --switcherbeta option among the default arguments.
    EXPECT_EQ(Text(log[0], "branch"), "beta");
    EXPECT_EQ(Text(log[0], "locale"), "zhCN");
    EXPECT_EQ(Number(log[0], "port"), agent_->port());
}

TEST_F(AgentTest, RefusesWhatItMustOnBothTransports) {
    Start(R"({"port": 0})");
    for (Via via : {Via::kHttp, Via::kPipe}) {
        // Each row but the last breaks one condition. The 405 rows cover both a method /game does
        // not take at all here (PUT) and one that is valid for other resources (POST). The last
        // row proves that the same headers are accepted when nothing is wrong.
        struct Case {
            const char* method;
            const char* path;
            bool token, pid;
            int status;
        } cases[] = {
            {"GET", "/game", false, true, 401},
            {"POST", "/install", false, true, 401},
            {"GET", "/game", true, false, 400},
            {"PUT", "/game", true, true, 405},
            {"GET", "/nothing", true, true, 404},
            {"POST", "/game", true, true, 405},
            {"GET", "/game", true, true, 200},
        };
        for (const Case& c : cases) {
            Answer answer = Send(via, c.method, c.path, "", c.token, c.pid);
            EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " via " << int(via);
        }
        // Tries a token with the right length and the wrong value. The real one is put back
        // because the next transport and the search of the log below need it.
        std::string saved = token_;
        token_ = std::string(32, '0');
        EXPECT_EQ(Send(via, "GET", "/game").status, 401);
        token_ = saved;
    }
    // A pipe message that is no request is refused, and logged.
    std::unique_ptr<platform::pipe::PipeConnection> raw;
    ASSERT_EQ(platform::pipe::OpenPipe(agent_->PipeName(false), &raw, 1000), 0u);
    std::string reply;
    // Plain HTTP text has no zero bytes between its parts, so it cannot be split into a frame.
    ASSERT_EQ(raw->WriteMessage("GET /game HTTP/1.1\r\n\r\n"), 0u);
    ASSERT_EQ(raw->ReadMessage(&reply, 5000), 0u);
    // Status 400 in little-endian, the body "{}" and the closing zero. The s suffix keeps the
    // zeros inside the literal; as a plain C string it would end after two bytes.
    EXPECT_EQ(reply, "\x90\x01\0\0{}\0"s);
    EXPECT_TRUE(LogLines().back().Find("malformed") != LogLines().back().end());
    // A second Authorization header is no way to have the token logged either.
    for (Via via : {Via::kHttp, Via::kPipe}) {
        // The two names differ only in case and the second value is valid. The request is refused
        // all the same.
        std::vector<std::pair<std::string, std::string>> twice = {
            {"Authorization", "stale"}, {"authorization", token_}, {"pid", "1"}};
        Answer answer = via == Via::kHttp ? Http("GET", "/game", "", twice) : Pipe(true, "GET", "/game", "", twice);
        EXPECT_EQ(answer.status, 401) << int(via);
    }
    // The log names what the token was, never the token itself.
    std::string log = zvtest::ReadFile(LogPath());
    EXPECT_EQ(log.find(token_), std::string::npos);
    std::set<std::string> seen;
    for (const json::Object& line : LogLines())
        if (line.Find("authorization") != line.end()) seen.insert(Text(line, "authorization"));
    // An exact comparison: each of the three words was logged at least once by the requests above,
    // and no other word was.
    EXPECT_EQ(seen, (std::set<std::string>{"match", "mismatch", "missing"}));
}

// AgentTest already brings ::testing::Test, so only the parameter interface is added; deriving
// from TestWithParam would bring in that base twice.
class AgentInstallTest : public AgentTest, public ::testing::WithParamInterface<Via> {};

TEST_P(AgentInstallTest, FullInstallWalksToTheEndAndLaunches) {
    Start(R"({"port": 0, "progress_steps": 2})");
    Via via = GetParam();
    EXPECT_EQ(Send(via, "GET", "/game/halvane").status, 404);
    EXPECT_EQ(Send(via, "GET", "/game").body, "{}");
    std::string install = R"({"uid": "halvane", "instructions_patch_url": "http://127.0.0.1:1/patch",
        "instructions_product": "Halvane", "instructions_dataset": ["torrent", "win", "halvane", "t"]})";
    Answer first = Send(via, "POST", "/install", install);
    // 201 means that the agent still wants answers to its form; 200, in the last step below, means
    // that the installation has begun.
    ASSERT_EQ(first.status, 201) << first.body;
    std::string uri = Text(first.Json(), "response_uri");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(uri.rfind("/install/halvane/", 0), 0u);
    auto form = first.Json().Find("form")->element.AsObject();
    EXPECT_GE(Number(form.Find("game_dir")->element.AsObject(), "required_space"), 1);
    EXPECT_NE(form.Find("language")->element.AsObject().Find("list"), form.end());

    // A repeated first request and answers that are not final get the form again.
    Answer again = Send(via, "POST", "/install", install);
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(Text(again.Json(), "response_uri"), uri);
    std::string folder = (dir_ / "Games/Halvane").string();
    // An ordinary file, used below as if it were a folder: a path beneath it cannot be created,
    // which gives error 800.
    zvtest::WriteFile(dir_ / "file", "");
    struct Step {
        std::string answers;
        int status;
        double folderError;
    } steps[] = {
        {R"({"game_dir": ")" + folder + R"("})", 201, 0},
        {R"({"game_dir": "relative/x", "eula": true, "language": ["zhCN"], "finalized": true})", 201, 800},
        {R"({"game_dir": "/tmp/a\nb", "finalized": true})", 201, 808},
        {R"({"game_dir": ")" + (dir_ / "file").string() + R"(/x", "finalized": true})", 201, 800},
        {R"({"game_dir": ")" + folder + R"(", "eula": true, "language": ["zhCN"]})", 201, 0},
        {R"({"finalized": true, "shortcut": "all"})", 200, -1},
    };
    // All steps answer the same operation and the answers add up. The fifth gives folder, licence
    // and language without finishing; the sixth only finishes and is accepted with 200, so the
    // earlier answers were kept.
    for (const Step& step : steps) {
        Answer answer = Send(via, "POST", uri, step.answers);
        ASSERT_EQ(answer.status, step.status) << step.answers << "\n" << answer.body;
        // The last step's reply is not checked for a form, so its folderError of -1 is a filler.
        if (step.status != 201) continue;
        auto updated = answer.Json().Find("form")->element.AsObject();
        EXPECT_EQ(Number(updated.Find("game_dir")->element.AsObject(), "error"), step.folderError);
    }

    std::vector<int> states;
    double lastProgress = -1;
    // Each GET of the operation moves it one record on. The limit of 20 lets a stuck operation
    // fail at the comparison below instead of looping for ever.
    for (int poll = 0; poll < 20; ++poll) {
        Answer progress = Send(via, "GET", uri);
        ASSERT_EQ(progress.status, 200);
        json::Object record = progress.Json();
        int state = int(Number(record, "state"));
        states.push_back(state);
        EXPECT_GE(Number(record, "progress"), lastProgress);
        lastProgress = Number(record, "progress");
        // The product is known from 1003 on, and not before.
        int game = Send(via, "GET", "/game/halvane").status;
        EXPECT_EQ(game, state >= 1003 ? 200 : 404) << state;
        if (state == 1004) {
            EXPECT_EQ(Text(record, "current_version"), "1.0.0.1");
            EXPECT_EQ(Number(record, "progress"), 1.0);
            break;
        }
    }
    // Two progress steps in the scenario give the two 1005 records. The product requests made
    // between the polls do not move the operation on.
    EXPECT_EQ(states, (std::vector<int>{1001, 1005, 1005, 1003, 1004}));
    json::Object game = Send(via, "GET", "/game/halvane").Json();
    EXPECT_EQ(Text(game, "install_dir"), folder);
    EXPECT_TRUE(game.Find("operations")->element.AsArray().Empty());
    EXPECT_NE(Send(via, "GET", "/game").Json().Find("halvane"), game.end());
    struct stat stub;
    ASSERT_EQ(::stat((folder + "/Halvane").c_str(), &stub), 0);
    // Compared exactly, so neither missing execute bits nor extra write bits would pass.
    EXPECT_EQ(stub.st_mode & 0777, 0755u);

    // The launch hands the arguments over as they are, one word each.
    Answer launch = Send(via, "POST", "/gamesession",
                         R"({"uid": "halvane", "launch_arguments": ["--mode=setup", "two words", "q\"uote; rm -rf x"]})");
    ASSERT_EQ(launch.status, 200) << launch.body;
    fs::path record = fs::path(folder) / "launch-args.json";
    // The started program writes this file in its own time, after the agent has replied, so it has
    // to be waited for.
    ASSERT_TRUE(zvtest::WaitFor([&] { return fs::exists(record); }, 10s));
    json::Object args;
    json::Reader::Read(zvtest::ReadFile(record), args);
    const json::Array& words = args.Find("arguments")->element.AsArray();
    ASSERT_EQ(words.Size(), 3u);
    EXPECT_EQ(words[1].AsString().Value(), "two words");
    EXPECT_EQ(words[2].AsString().Value(), "q\"uote; rm -rf x");
    EXPECT_EQ(Text(args, "working_folder"), folder);
    bool logged = false;
    // The log must hold the same words that the program itself recorded, which ties what the agent
    // says it started to what really ran.
    for (const json::Object& line : LogLines())
        if (Text(line, "event") == "launch")
            logged = line.Find("arguments")->element.AsArray() == words && Text(line, "program") == folder + "/Halvane";
    EXPECT_TRUE(logged);
    std::string session = Text(launch.Json(), "response_uri");
    EXPECT_TRUE(zvtest::WaitFor([&] { return Send(via, "GET", session).body == "{}"; }, 10s));
}

INSTANTIATE_TEST_SUITE_P(Transports, AgentInstallTest, ::testing::Values(Via::kHttp, Via::kPipe),
                         [](const auto& info) { return info.param == Via::kHttp ? "Http" : "Pipe"; });

TEST_F(AgentTest, SecondAgentOnATakenPortLeavesAtOnce) {
    Start(R"({"port": 0})");
    fs::path other = dir_ / "other";
    // Its own folder keeps its port file apart from the first agent's, so the file's absence shows
    // that this one never came to listen.
    AgentProcess second(other, R"({"port": )" + std::to_string(agent_->port()) + "}");
    int code = -1;
    ASSERT_TRUE(second.Wait(10s, &code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(other / "Agent.dat"));
    // The first agent still holds the port and still accepts its token.
    EXPECT_EQ(Send(Via::kHttp, "GET", "/game").status, 200);
}

TEST_F(AgentTest, LeavesWhenIdleAndOnGoodbyeWhenAsked) {
    Start(R"({"port": 0, "idle_exit_seconds": 1})");
    int code = -1;
    // No request follows the ones in Start, so the agent's one second of idleness runs out by
    // itself.
    ASSERT_TRUE(agent_->Wait(10s, &code));
    EXPECT_EQ(code, 0);
    // The pipes' entries in the file system must be gone as well, or they would outlive the agent.
    EXPECT_TRUE(fs::is_empty(root_.path() / "pipes"));

    Start(R"({"port": 0, "exit_on_goodbye": true})");
    // DELETE on /agent is the goodbye. It is answered before the agent leaves.
    EXPECT_EQ(Send(Via::kPipe, "DELETE", "/agent").status, 200);
    ASSERT_TRUE(agent_->Wait(10s, &code));
    EXPECT_EQ(code, 0);
}

TEST_F(AgentTest, ScenarioScriptsFaultsPerResourceAndRequest) {
    // Requests are counted per path and over both transports. Each round below sends four to
    // /game/halvane, so rules 1 and 2 hit the HTTP round and rules 5 and 6 the pipe round. The
    // refused fourth request counts as well.
    Start(R"({"port": 0, "token_rotates_every": 3, "faults": [
        {"path": "/game", "requests": "1", "status": 500},
        {"path": "/game", "requests": "2", "body": "not json"},
        {"path": "/game", "requests": "3", "error": 2101, "error_details": {"file": "x"}, "error_message": " disk "},
        {"path": "/game/halvane", "requests": "1", "drop": true},
        {"path": "/game/halvane", "requests": "2", "delay_ms": 150},
        {"path": "/game/halvane", "requests": "5", "drop": true},
        {"path": "/game/halvane", "requests": "6", "delay_ms": 150}]})");
    for (Via via : {Via::kHttp, Via::kPipe}) {
        SCOPED_TRACE(int(via));
        // Starts the round with a valid token. These requests to /agent do not use up the token:
        // three more authorised ones still fit, and the dropped one is among them.
        RefreshToken();
        Answer failed = Send(via, "GET", "/game/halvane");
        EXPECT_EQ(failed.status, -1);  // no reply at all
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send(via, "GET", "/game/halvane").status, 404);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
        // The third authorised request was the last with this token.
        EXPECT_EQ(Send(via, "GET", "/game/halvane").status, 404);
        EXPECT_EQ(Send(via, "GET", "/game/halvane").status, 401);
        RefreshToken();
    }
    Answer a = Send(Via::kHttp, "GET", "/game");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(Send(Via::kPipe, "GET", "/game").body, "not json");
    json::Object error = Send(Via::kHttp, "GET", "/game").Json();
    EXPECT_EQ(Number(error, "error"), 2101);
    // The blanks at both ends must survive: the message is handed on as the scenario gives it.
    EXPECT_EQ(Text(error, "error_message"), " disk ");
    EXPECT_EQ(Text(error.Find("error_details")->element.AsObject(), "file"), "x");
    EXPECT_EQ(Send(Via::kPipe, "GET", "/game").body, "{}");
}

TEST_F(AgentTest, ImpedimentsAndSelfUpdateShowInTheRecords) {
    Start(R"({"port": 0, "self_update": true, "install_form": false, "progress_steps": 1,
              "impediment": {"error": 805, "from_poll": 2, "polls": 2}})");
    // The start-up status check above was the first record of the agent's own update.
    std::vector<int> agentStates;
    // Each read moves the agent's own update one record on, and after 1004 it stays there.
    for (int i = 0; i < 3; ++i) agentStates.push_back(int(Number(Send(Via::kHttp, "GET", "/agent").Json(), "state")));
    EXPECT_EQ(agentStates, (std::vector<int>{1005, 1004, 1004}));

    Answer started = Send(Via::kHttp, "POST", "/install",
                          R"({"uid": "halvane", "instructions_patch_url": "http://127.0.0.1:1/p",
                              "instructions_product": "Halvane", "instructions_dataset": ["torrent", "win", "halvane", "t"]})");
    // Without a form the first POST starts the installation at once, so it gets 200 rather than
    // 201.
    ASSERT_EQ(started.status, 200);
    std::string uri = Text(started.Json(), "response_uri");
    std::vector<std::pair<int, int>> seen;
    for (int poll = 0; poll < 10; ++poll) {
        json::Object record = Send(Via::kPipe, "GET", uri).Json();
        seen.emplace_back(int(Number(record, "state")), int(Number(record, "error")));
        if (seen.back().first == 1004) break;
    }
    // The impediment covers polls 2 and 3 and holds the progress meanwhile: the single 1005 step
    // comes after it, with error 0. Started over HTTP and polled over the pipe, the operation is
    // shared by both.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1001, 0}, {1005, 805}, {1005, 805}, {1005, 0}, {1003, 0}, {1004, 0}}));
}

TEST_F(AgentTest, ProgressStatesHoldTheirScriptedTime) {
    Start(R"({"port": 0, "install_form": false, "progress_steps": 1, "progress_step_ms": 100})");
    Answer started = Send(Via::kPipe, "POST", "/install",
                          R"({"uid": "halvane", "instructions_patch_url": "http://127.0.0.1:1/p"})");
    std::string uri = Text(started.Json(), "response_uri");
    auto begin = std::chrono::steady_clock::now();
    std::vector<int> states;
    while (states.empty() || states.back() != 1004) {
        int state = int(Number(Send(Via::kPipe, "GET", uri).Json(), "state"));
        // Many polls see the same state while its time runs, so repeats are folded and only the
        // changes are kept.
        if (states.empty() || states.back() != state) states.push_back(state);
        ASSERT_LT(std::chrono::steady_clock::now() - begin, 20s);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(states, (std::vector<int>{1001, 1005, 1003, 1004}));
    // Three states, 1001, 1005 and 1003, last 100 ms each before 1004 appears.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
}

TEST_F(AgentTest, RegisterKnowsTheProductOnlyWhereItsProgramLies) {
    Start(R"({"port": 0, "register_pending_polls": 2})");
    fs::path empty = dir_ / "empty", installed = dir_ / "installed";
    fs::create_directories(empty);
    zvtest::WriteFile(installed / "Halvane", "#!/bin/sh\n");
    // The empty folder has to come first: once the second registration has made the product known,
    // the 404 could no longer be seen.
    for (const auto& [folder, known] : {std::pair{empty, false}, std::pair{installed, true}}) {
        Answer registered = Send(Via::kHttp, "POST", "/register",
                                 R"({"install_dir": ")" + folder.string() + R"(", "uid": "halvane"})");
        ASSERT_EQ(registered.status, 200);
        std::string uri = Text(registered.Json(), "response_uri");
        std::vector<int> statuses;
        for (int i = 0; i < 3; ++i) statuses.push_back(int(Number(Send(Via::kHttp, "GET", uri).Json(), "status")));
        // Two pending polls, then the end, for both folders. The operation finishes alike either
        // way; whether the product is known shows only in /game/halvane.
        EXPECT_EQ(statuses, (std::vector<int>{1008, 1008, 1009}));
        EXPECT_EQ(Send(Via::kHttp, "GET", "/game/halvane").status, known ? 200 : 404);
    }
    EXPECT_EQ(Send(Via::kHttp, "POST", "/register", "not json").status, 400);
}

TEST_F(AgentTest, OtherOperationsOfAKnownProduct) {
    fs::path folder = dir_ / "Halvane";
    zvtest::WriteFile(folder / "Halvane", "");
    Start(R"({"port": 0, "list_client": true, "products": {"halvane": {"install_dir": ")" +
          folder.string() + R"(", "version": "2.0.0.7"}}})");
    auto uri = [](const Answer& answer) { return Text(answer.Json(), "response_uri"); };
    // Each call is a real request and moves the polled operation on, so the order of the calls
    // below matters.
    auto state = [&](const std::string& path, const char* member) {
        return Number(Send(Via::kHttp, "GET", path).Json(), member);
    };
    // The games list names the known product, and "client" when the scenario says so.
    json::Object games = Send(Via::kHttp, "GET", "/game").Json();
    EXPECT_EQ(Text(games.Find("halvane")->element.AsObject(), "link"), "/game/halvane");
    EXPECT_NE(games.Find("client"), games.end());
    EXPECT_EQ(Text(Send(Via::kHttp, "GET", "/game/halvane").Json(), "local_version"), "2.0.0.7");

    // Unknown products and missing instructions get error replies (HTTP 200), never a failure.
    struct Refusal {
        const char* path;
        std::string body;
        double error;
    } refusals[] = {
        {"/install", R"({"uid": "kvcn"})", 2311},
        {"/update", R"({"uid": "kvcn"})", 2421},
        {"/version", R"({"uid": "kvcn"})", 2426},
        {"/gamesession", R"({"uid": "kvcn"})", 2421},
        {"/backfill", R"({"uid": "kvcn", "background_download": true})", 2421},
    };
    for (const Refusal& r : refusals) {
        Answer answer = Send(Via::kHttp, "POST", r.path, r.body);
        EXPECT_EQ(answer.status, 200) << r.path;
        EXPECT_EQ(Number(answer.Json(), "error"), r.error) << r.path;
    }
    // No body, no object, a uid that would climb out of its folder, and a uid of the wrong type:
    // these are bad requests, unlike the unknown products above.
    for (const char* bad : {"", "[1]", R"({"uid": "../x"})", R"({"uid": 5})"})
        EXPECT_EQ(Send(Via::kHttp, "POST", "/update", bad).status, 400) << bad;

    std::string version = uri(Send(Via::kHttp, "POST", "/version", R"({"uid": "halvane"})"));
    EXPECT_EQ(state(version, "state"), 1003);
    // This is the second read of the check, so it shows the final state; the first one was 1003.
    json::Object checked = Send(Via::kHttp, "GET", version).Json();
    EXPECT_EQ(Number(checked, "state"), 1004);
    EXPECT_EQ(Text(checked, "local_version"), "2.0.0.7");

    std::string update = uri(Send(Via::kHttp, "POST", "/update", R"({"uid": "halvane"})"));
    EXPECT_EQ(update.rfind("/update/halvane/", 0), 0u);
    EXPECT_EQ(state(update, "state"), 1001);
    // While it runs, the record lists it for the client to adopt.
    json::Array running =
        Send(Via::kHttp, "GET", "/game/halvane").Json().Find("operations")->element.AsArray();
    ASSERT_EQ(running.Size(), 1u);
    EXPECT_EQ(Text(running[0].AsObject(), "update"), update);
    EXPECT_EQ(Send(Via::kHttp, "DELETE", update).status, 200);
    // A cancelled operation keeps its path and reports 1000 there.
    EXPECT_EQ(state(update, "state"), 1000);

    std::string backfill = uri(Send(Via::kHttp, "POST", "/backfill",
                                    R"({"uid": "halvane", "background_download": true})"));
    EXPECT_EQ(state(backfill, "state"), 1009);
    EXPECT_EQ(Send(Via::kHttp, "POST", backfill, R"({"paused": false})").status, 200);
    EXPECT_EQ(Send(Via::kHttp, "POST", "/createshortcut", R"({"uid": "halvane", "title": "H"})").status, 200);
    EXPECT_EQ(Send(Via::kHttp, "DELETE", "/install/halvane").status, 200);
    EXPECT_EQ(Send(Via::kHttp, "POST", "/agent", R"({"opt_in_feedback": true})").status, 200);
    // The member must be a boolean; the number 1 is not taken for true.
    EXPECT_EQ(Send(Via::kHttp, "POST", "/agent", R"({"opt_in_feedback": 1})").status, 400);

    // Comes last because it ends with the product unknown. It is an operation of its own: the
    // first poll is still incomplete, the second completes it, and from then on the product
    // answers 404, also to another DELETE.
    std::string uninstall = uri(Send(Via::kHttp, "DELETE", "/game/halvane"));
    EXPECT_EQ(uninstall.rfind("/uninstall/halvane/", 0), 0u);
    json::Object first = Send(Via::kHttp, "GET", uninstall).Json();
    EXPECT_FALSE(first.Find("uninstall_complete")->element.AsBoolean().Value());
    json::Object second = Send(Via::kHttp, "GET", uninstall).Json();
    EXPECT_TRUE(second.Find("uninstall_complete")->element.AsBoolean().Value());
    EXPECT_EQ(Send(Via::kHttp, "GET", "/game/halvane").status, 404);
    EXPECT_EQ(Send(Via::kHttp, "DELETE", "/game/halvane").status, 404);
}

// The launcher is started only where nobody else could have changed it or swapped it.
TEST_F(AgentTest, StartsOnlyALauncherNobodyElseCanChange) {
    struct Case {
        // Serves as product name, folder name and program name at once.
        const char* uid;
        mode_t folderMode, fileMode;
        // In the rows, 01777 passes because the sticky bit stops others from renaming or deleting
        // files they do not own; with 0777 anyone could swap the program. A file mode of 0775
        // fails because the group could write to it.
        bool foreignOwner, link, started;
    } cases[] = {
        {"own", 0755, 0755, false, false, true},
        {"sticky", 01777, 0755, false, false, true},
        {"writable", 0755, 0775, false, false, false},
        {"sharedfolder", 0777, 0755, false, false, false},
        {"foreign", 0755, 0755, true, false, false},
        {"linked", 0755, 0755, false, true, false},
    };
    std::string products;
    for (const Case& c : cases) {
        fs::path folder = dir_ / c.uid;
        fs::create_directories(folder);
        fs::path program = folder / c.uid;
        // For the link case the real program gets another name and the expected name becomes a
        // symbolic link to it.
        fs::copy_file(ZV_HALVANE_STUB, c.link ? folder / "real" : program);
        if (c.link) fs::create_symlink(folder / "real", program);
        // Modes are set explicitly, since those given at creation depend on the process's umask.
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chmod((c.link ? folder / "real" : program).c_str(), c.fileMode), 0);
        if (c.foreignOwner && ::geteuid() == 0) {
            ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
        }
        products += std::string(products.empty() ? "" : ", ") + "\"" + c.uid + R"(": {"install_dir": ")" +
                    folder.string() + "\"}";
    }
    Start(R"({"port": 0, "products": {)" + products + "}}");
    for (const Case& c : cases) {
        if (c.foreignOwner && ::geteuid() != 0) continue;  // only root can give a file away
        Answer launch = Send(Via::kHttp, "POST", "/gamesession", R"({"uid": ")" + std::string(c.uid) + R"("})");
        // A refusal is still HTTP 200; the error number in the body tells the two outcomes apart.
        ASSERT_EQ(launch.status, 200) << c.uid;
        if (c.started) {
            EXPECT_NE(Text(launch.Json(), "response_uri"), "<none>") << c.uid << " " << launch.body;
            EXPECT_TRUE(zvtest::WaitFor([&] { return fs::exists(dir_ / c.uid / "launch-args.json"); }, 10s))
                << c.uid;
        } else {
            EXPECT_EQ(Number(launch.Json(), "error"), 2140) << c.uid << " " << launch.body;
            EXPECT_FALSE(fs::exists(dir_ / c.uid / "launch-args.json")) << c.uid;
        }
    }
}

// The stub that cannot leave its record says so and leaves no half-made file behind.
TEST(HalvaneStub, AFailedRecordLeavesNoTemporaryFile) {
    zvtest::TempDir dir;
    fs::copy_file(ZV_HALVANE_STUB, dir / "Halvane");
    // A folder under the record's name makes writing the record fail even for root, whom mere
    // permissions would not stop.
    fs::create_directories(dir / "launch-args.json");
    zvtest::ChildResult run = zvtest::RunChild({(dir / "Halvane").string(), "x"}, dir.str(), 20s);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.errors.find("cannot write"), std::string::npos) << run.errors;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    // Folder entries come in no fixed order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Halvane", "launch-args.json"}));
}

// Out of descriptors, the agent neither dies (its connections' I/O context is made at start)
// nor spins on the connection it cannot take; unable to start a thread for a connection, it
// closes that one instead of ending. It answers again once the others have gone.
TEST_F(AgentTest, OutOfDescriptorsOrThreadsItWaitsAndLives) {
#if defined(ZV_SANITIZE)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors and address space, which this "
                    "test takes away";
#endif
    struct Limit {
        const char* option;
        // The first limit allows 24 open descriptors, both soft and hard. The second caps the
        // address space at 150,000,000 bytes, so that the stacks of many threads do not fit. CPU
        // use is measured for the first only.
        bool spinning;  // what to look for: CPU spent while out of it
    } limits[] = {{"--nofile=24:24", true}, {"--as=150000000", false}};
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.option);
        // Built directly because Start offers no launcher. There is no request log either. The
        // idle limit of 60 seconds keeps the agent from leaving by itself during the test.
        agent_ = std::make_unique<AgentProcess>(AgentFolder(), R"({"port": 0, "idle_exit_seconds": 60})",
                                                std::vector<std::string>{},
                                                std::vector<std::string>{"prlimit", limit.option});
        ASSERT_TRUE(agent_->Ready());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(agent_->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<int> clients;
        for (int i = 0; i < 60; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The kernel completes a connection in the listening queue before the agent accepts
            // it, so all 60 can connect although the agent has too few descriptors to take them.
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
            clients.push_back(fd);
        }
        std::this_thread::sleep_for(300ms);
        if (limit.spinning) {
            // Measured over one second after a pause of 300 ms for the agent to settle. The bound
            // is half a second of CPU: at 100 ticks per second, fewer than 50.
            const long before = zvtest::CpuTicks(agent_->pid());
            std::this_thread::sleep_for(1s);
            // A spinning accept loop takes the whole second; connections still settling on a
            // loaded machine take a little.
            EXPECT_LT(zvtest::CpuTicks(agent_->pid()) - before, ::sysconf(_SC_CLK_TCK) / 2);
        }
        for (int fd : clients) ::close(fd);
        // Answered again once the closed connections' sessions have ended.
        EXPECT_TRUE(zvtest::WaitFor([&] {
            // While the agent recovers, reading its reply may throw; that counts as "not yet" and
            // is tried again until the limit.
            try {
                RefreshToken();
            } catch (const std::exception&) {
                return false;
            }
            return !token_.empty();
        }, 10s));
        EXPECT_EQ(Send(Via::kHttp, "GET", "/game").status, 200);
        // Ended here because the next round's assignment would otherwise start a new agent in the
        // same folder while this one still ran.
        agent_.reset();
    }
}

// A scenario that cannot be read is named with the reason, and nothing is started.
TEST(AgentProgram, AScenarioItCannotReadIsAClearError) {
    zvtest::TempDir dir;
    // Opening a FIFO for reading blocks until a writer appears, and none does here. An agent that
    // simply opened it would hang until the 20 seconds ran out.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.json");
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {
        {"fifo.json", "the scenario: cannot read fifo.json: it is not a regular file"},
        {"folder.json", "the scenario: cannot read folder.json: it is a folder"},
        {"missing.json", "the scenario: cannot read missing.json: No such file or directory"},
    };
    for (const Case& c : cases) {
        // The child runs in the temporary folder, so the bare names resolve there and the messages
        // show them just as they were given.
        zvtest::ChildResult run =
            zvtest::RunChild({ZV_AGENT_EXE, "--scenario="s + c.file, "--port=0"}, dir.str(), 20s);
        EXPECT_EQ(run.exitCode, 2) << c.file;
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    }
}

TEST_F(AgentTest, LaunchConflictAndLargeBodiesOverHttp) {
    fs::path folder = dir_ / "Halvane";
    zvtest::WriteFile(folder / "Halvane", "");
    Start(R"({"port": 0, "gamesession_conflict": true, "products": {"halvane": {"install_dir": ")" +
          folder.string() + R"("}}})");
    // Status 2410 is read from the body, as with other refused launches.
    EXPECT_EQ(Number(Send(Via::kPipe, "POST", "/gamesession", R"({"uid": "halvane"})").Json(), "error"), 2410);
    // curl asks to go on before a large body; the answer still comes whole.
    std::string large = R"({"uid": "halvane", "title": ")" + std::string(3 << 20, 'x') + R"("})";
    // Calls Http directly because Send cannot add the Expect header. The body holds 3 << 20, or
    // 3,145,728, filler characters.
    EXPECT_EQ(Http("POST", "/createshortcut", large,
                   {{"Authorization", token_}, {"pid", "1"}, {"Expect", "100-continue"}})
                  .status,
              200);
}

}  // namespace
