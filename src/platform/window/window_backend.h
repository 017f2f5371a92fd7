#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/bitmap.h"

// The setup window's link to the display: one borderless top-level window that shows a
// premultiplied BGRA frame with its alpha, and the input that arrives for it.
namespace platform::window {

struct Point {
    int x = 0;
    int y = 0;
};

enum class EventKind {
    kMouseDown,    // left button, window coordinates
    kMouseUp,
    kMouseMove,
    kMouseLeave,
    kCaptureLost,  // the system took the mouse from a pressed button
    kKeyReturn,
    kCloseRequest,  // the window manager's close (Alt+F4, the task bar)
    kExpose,        // the window needs its frame again
};

struct Event {
    EventKind kind;
    int x = 0;
    int y = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // Creates the window hidden, at that place and size, with the title (UTF-8).
    virtual bool Create(const std::string& title, int x, int y, int width, int height) = 0;
    virtual void Destroy() = 0;
    // The window's place and size on the screen.
    virtual gfx::Rect GetRect() const = 0;
    virtual Point ScreenSize() const = 0;
    // Moves (unless move is false) and resizes the window, then shows it.
    virtual void MoveResize(int x, int y, int width, int height, bool move) = 0;
    virtual void Move(int x, int y) = 0;
    virtual void Hide() = 0;
    virtual void Minimize() = 0;
    virtual bool IsMinimized() const = 0;
    virtual bool IsVisible() const = 0;
    // The pointer on the screen.
    virtual Point CursorPos() const = 0;
    // Shows the frame; its size is the window's.
    virtual void Present(const gfx::Bitmap& frame) = 0;
    // Waits until input arrives, Wake is called, or timeoutMs passes (negative: no time-out),
    // and answers the input that arrived meanwhile.
    virtual std::vector<Event> Wait(int timeoutMs) = 0;
    // Any thread: ends the current or next Wait.
    virtual void Wake() = 0;
    // The monotonic millisecond clock the window runs on.
    virtual uint32_t NowMs() const = 0;
};

// A window of our own in memory: the frames are kept, input is injected, and the clock can be
// a manual one that a Wait with a time-out moves on to its end.
class HeadlessBackend : public Backend {
  public:
    struct Options {
        int screenWidth = 1920;
        int screenHeight = 1080;
        // Manual clock: starts at startMs and moves only when a Wait times out or by Advance.
        bool manualClock = false;
        uint32_t startMs = 1000;
        // Create fails (for the "cannot create the window" road).
        bool failCreate = false;
    };
    HeadlessBackend();
    explicit HeadlessBackend(Options options);
    ~HeadlessBackend() override;

    bool Create(const std::string& title, int x, int y, int width, int height) override;
    void Destroy() override;
    gfx::Rect GetRect() const override;
    Point ScreenSize() const override;
    void MoveResize(int x, int y, int width, int height, bool move) override;
    void Move(int x, int y) override;
    void Hide() override;
    void Minimize() override;
    bool IsMinimized() const override;
    bool IsVisible() const override;
    Point CursorPos() const override;
    void Present(const gfx::Bitmap& frame) override;
    std::vector<Event> Wait(int timeoutMs) override;
    void Wake() override;
    uint32_t NowMs() const override;

    // Tests, any thread.
    void Inject(Event event);
    void SetCursorPos(Point p);
    void Advance(uint32_t ms);
    std::string Title() const;
    bool Exists() const;
    // The frames presented, oldest first, and how many.
    std::vector<gfx::Bitmap> Frames() const;
    size_t FrameCount() const;
    gfx::Bitmap LastFrame() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The X11 window on $DISPLAY; null when no display can be opened.
std::unique_ptr<Backend> CreateX11Backend();

// X11 when DISPLAY is set and ZV_HEADLESS is not "1" and a display opens, else headless.
std::unique_ptr<Backend> CreateDefaultBackend();

}  // namespace platform::window
