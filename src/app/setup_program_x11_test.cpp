// The setup program in a real X server (Xvfb, started here) with a small window manager, so that
// mapping, minimizing and moving are done the way a desktop does them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process_support.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program's path from PATH, "" when it is not there.
std::string Which(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
            return folder + "/" + program;
    return "";
}

bool OnPath(const std::string& program) {
    return !Which(program).empty();
}

// A child process that is killed when the test ends.
class Child {
  public:
    Child(const std::vector<std::string>& argv, int keepFd = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // The exit code, or -1 after the limit (the child then still runs) or on a signal.
    int Wait(std::chrono::milliseconds limit) {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

std::string Tool(std::vector<std::string> argv) {
    argv[0] = Which(argv[0]);
    return zvtest::RunChild(argv, ".", 20s).output;
}

struct Geometry {
    int x = -1, y = -1;
};

Geometry WindowGeometry(const std::string& id) {
    std::istringstream in(Tool({"xdotool", "getwindowgeometry", "--shell", id}));
    Geometry g;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("X=", 0) == 0) g.x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0) g.y = std::stoi(line.substr(2));
    }
    return g;
}

// The id of the setup's window once it shows the 738 x 468 error screen; "" after the limit.
std::string WaitForErrorWindow(std::chrono::milliseconds limit) {
    std::string id;
    zvtest::WaitFor(
        [&] {
            std::istringstream tree(Tool({"xwininfo", "-root", "-tree"}));
            std::string line;
            while (std::getline(tree, line))
                if (line.find("\"Zelvarn Bootstrapper\"") != std::string::npos &&
                    line.find("738x468") != std::string::npos) {
                    std::istringstream words(line);
                    words >> id;
                    return true;
                }
            return false;
        },
        limit);
    return id;
}

class SetupProgramX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // Xvfb picks a free display itself and tells its number on the descriptor.
        xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                                                                 "-screen", "0", "1280x800x24"},
                                        pipeFds[1]);
        close(pipeFds[1]);
        ASSERT_TRUE(xvfb_->started());
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        unsetenv("ZV_HEADLESS");
        // The window manager's settings and caches stay in the test's folder.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            const fs::path folder = home_.path() / name;
            fs::create_directories(folder);
            setenv(name, folder.c_str(), 1);
        }
        wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"});
        ASSERT_TRUE(zvtest::WaitFor(
            [] { return Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos; },
            20s))
            << "the window manager did not start";
    }
    void TearDown() override {
        wm_.reset();
        xvfb_.reset();
        unsetenv("DISPLAY");
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) unsetenv(name);
    }

    zvtest::TempDir home_;
    std::string display_;
    std::unique_ptr<Child> xvfb_, wm_;
};

TEST_F(SetupProgramX11, TheWindowAppearsTakesClicksIsDraggedMinimizedAndClosed) {
    zvtest::TempDir dir;
    const fs::path shots = dir.path() / "shots";
    fs::create_directories(shots);
    setenv("ZV_MACHINE_ROOT", (dir.path() / "machine").c_str(), 1);
    setenv("ZV_SCREENSHOT_DIR", shots.c_str(), 1);
    Child program({ZV_SETUP_PROGRAM});
    unsetenv("ZV_SCREENSHOT_DIR");
    unsetenv("ZV_MACHINE_ROOT");
    ASSERT_TRUE(program.started());

    // The window is listed with its class; without a working agent the run ends on the error
    // screen, which waits for the user.
    const std::string id = WaitForErrorWindow(30s);
    ASSERT_FALSE(id.empty()) << Tool({"xwininfo", "-root", "-tree"});
    const std::string title = Tool({"xdotool", "getwindowname", id});
    EXPECT_NE(title.find("Kelvorn"), std::string::npos) << title;
    ASSERT_TRUE(zvtest::WaitFor([&] { return fs::exists(shots / "02-error.png"); }, 10s));
    EXPECT_TRUE(fs::exists(shots / "01-bootstrap.png"));

    // Drag by the title area: the pressed point stays under the pointer.
    const Geometry before = WindowGeometry(id);
    ASSERT_GE(before.x, 0);
    Tool({"xdotool", "mousemove", std::to_string(before.x + 200), std::to_string(before.y + 30)});
    Tool({"xdotool", "mousedown", "1"});
    Tool({"xdotool", "mousemove", std::to_string(before.x + 260), std::to_string(before.y + 70)});
    Tool({"xdotool", "mousemove", std::to_string(before.x + 250), std::to_string(before.y + 70)});
    Tool({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(zvtest::WaitFor([&] { return WindowGeometry(id).x == before.x + 50; }, 5s))
        << WindowGeometry(id).x << " from " << before.x;
    EXPECT_EQ(WindowGeometry(id).y, before.y + 40);

    // The minimize button iconifies it through the window manager.
    const Geometry at = WindowGeometry(id);
    Tool({"xdotool", "mousemove", std::to_string(at.x + 738 - 60), std::to_string(at.y + 26), "click", "1"});
    EXPECT_TRUE(zvtest::WaitFor(
        [&] { return Tool({"xprop", "-id", id, "WM_STATE"}).find("Iconic") != std::string::npos; }, 5s));
    Tool({"xdotool", "windowmap", "--sync", id});
    ASSERT_TRUE(zvtest::WaitFor(
        [&] { return Tool({"xprop", "-id", id, "WM_STATE"}).find("Normal") != std::string::npos; }, 5s));

    // The Close button ends the run normally.
    const Geometry now = WindowGeometry(id);
    Tool({"xdotool", "mousemove", std::to_string(now.x + 642), std::to_string(now.y + 418), "click", "1"});
    EXPECT_EQ(program.Wait(20s), 0);
}

}  // namespace

namespace {

// Alt+F4 (the window manager's close, WM_DELETE_WINDOW) and Enter on the error screen each end
// the run normally.
TEST_F(SetupProgramX11, TheWindowManagersCloseAndEnterEndTheRun) {
    zvtest::TempDir dir;
    setenv("ZV_MACHINE_ROOT", (dir.path() / "machine").c_str(), 1);
    for (const char* keys : {"alt+F4", "Return"}) {
        Child program({ZV_SETUP_PROGRAM});
        ASSERT_TRUE(program.started());
        const std::string id = WaitForErrorWindow(30s);
        ASSERT_FALSE(id.empty()) << keys;
        Tool({"xdotool", "windowactivate", "--sync", id});
        Tool({"xdotool", "key", keys});
        EXPECT_EQ(program.Wait(20s), 0) << keys;
    }
    unsetenv("ZV_MACHINE_ROOT");
}

}  // namespace
