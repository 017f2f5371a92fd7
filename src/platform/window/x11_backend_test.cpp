// The X11 backend against a real X server (Xvfb, started here on a display it picks itself).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/window/window_backend.h"

// After gtest, whose names X's macros (None, Bool) would change.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

extern char** environ;

namespace platform::window {
namespace {

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

class X11BackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("DISPLAY");
        oldDisplay_ = old ? old : "";
        hadDisplay_ = old != nullptr;
        if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        // -terminate: the server also ends when this process does (its last client leaves).
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-terminate",
                              "-screen", "0", "1024x768x24", nullptr};
        const int spawned = posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr,
                                         const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) xvfb_ = -1;
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    void TearDown() override {
        if (hadDisplay_)
            setenv("DISPLAY", oldDisplay_.c_str(), 1);
        else
            unsetenv("DISPLAY");
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }

    // The bounding shape of the one top-level window, seen from a connection of the test's own:
    // its extents and how many rectangles the server keeps for it.
    bool ShapeOfOnlyWindow(XRectangle* extents, int* count) {
        Display* display = XOpenDisplay(display_.c_str());
        if (!display) return false;
        Window root = DefaultRootWindow(display), parent, *children = nullptr;
        unsigned n = 0;
        bool found = false;
        if (XQueryTree(display, root, &root, &parent, &children, &n) && n == 1) {
            int ordering = 0;
            XRectangle* rects =
                XShapeGetRectangles(display, children[0], ShapeBounding, count, &ordering);
            if (rects && *count > 0) {
                short x0 = rects[0].x, y0 = rects[0].y, x1 = x0, y1 = y0;
                for (int i = 0; i < *count; ++i) {
                    x0 = std::min(x0, rects[i].x);
                    y0 = std::min(y0, rects[i].y);
                    x1 = std::max<short>(x1, rects[i].x + rects[i].width);
                    y1 = std::max<short>(y1, rects[i].y + rects[i].height);
                }
                *extents = {x0, y0, static_cast<unsigned short>(x1 - x0),
                            static_cast<unsigned short>(y1 - y0)};
                found = true;
            }
            if (rects) XFree(rects);
        }
        if (children) XFree(children);
        XCloseDisplay(display);
        return found;
    }

    pid_t xvfb_ = -1;
    std::string display_;
    std::string oldDisplay_;
    bool hadDisplay_ = false;
};

// A frame whose every other column is transparent takes more shape rectangles than one
// request can carry; the whole shape must still arrive, and the connection survive.
TEST_F(X11BackendTest, AShapeOfManyRunsIsSetWhole) {
    std::unique_ptr<Backend> backend = CreateX11Backend();
    ASSERT_TRUE(backend);
    constexpr int kWidth = 800, kHeight = 120;  // 400 runs a row, 48000 in all
    ASSERT_TRUE(backend->Create("shape", 10, 10, kWidth, kHeight));
    backend->MoveResize(10, 10, kWidth, kHeight, true);
    gfx::Bitmap frame(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; x += 2) frame.SetPixel(x, y, 0xFFFFFFFF);
    backend->Present(frame);
    EXPECT_EQ(backend->GetRect().w, kWidth);  // a round trip: the requests were taken
    XRectangle extents{};
    int count = 0;
    ASSERT_TRUE(ShapeOfOnlyWindow(&extents, &count));
    EXPECT_EQ(extents.x, 0);
    EXPECT_EQ(extents.y, 0);
    EXPECT_EQ(extents.width, kWidth - 1);
    EXPECT_EQ(extents.height, kHeight);
    EXPECT_EQ(count, kWidth / 2);  // one band of the window's height per opaque column
}

// A request the server refuses is reported, and the program goes on with its window.
TEST_F(X11BackendTest, AFailedRequestDoesNotEndTheProgram) {
    std::unique_ptr<Backend> backend = CreateX11Backend();
    ASSERT_TRUE(backend);
    ASSERT_TRUE(backend->Create("errors", 10, 10, 200, 100));
    backend->MoveResize(10, 10, 0, 0, true);  // a window of no size is a BadValue
    backend->GetRect();
    backend->MoveResize(10, 10, 200, 100, true);
    EXPECT_EQ(backend->GetRect().w, 200);
    EXPECT_TRUE(backend->IsVisible());
}

}  // namespace
}  // namespace platform::window
