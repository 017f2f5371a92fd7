/*
 * Stands in for a window without any display: window calls only change fields of one State record,
 * presented frames go into a short history, and events arrive through Inject. Wait hands the
 * queued events to its caller, and Inject or Wake on another thread ends a blocking Wait through
 * the condition variable. The mutex guards whatever changes after construction; the options stay
 * fixed, so some methods read them without it. Time comes either from the program's tick count or
 * from a manual counter that Wait and Advance move.
 */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/window/window_backend.h"

namespace platform::window {
namespace {

// Enough for a test to look back over a screen change; older frames are dropped.
constexpr size_t kFramesKept = 32;

}  // namespace

struct HeadlessBackend::State {
    Options options;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<Event> events;
    // Remembers a Wake that came while nobody was waiting, so that the next Wait returns at once.
    bool woken = false;
    bool exists = false;
    bool visible = false;
    bool minimized = false;
    std::string title;
    gfx::Rect rect;
    Point cursor;
    uint32_t manualNow = 0;
    std::deque<gfx::Bitmap> frames;
    // Counts every Present, including frames already dropped: after 40 of them this is 40 while
    // frames holds 32.
    size_t frameCount = 0;
};

HeadlessBackend::HeadlessBackend() : HeadlessBackend(Options{}) {}

HeadlessBackend::HeadlessBackend(Options options) : state_(std::make_unique<State>()) {
    state_->options = options;
    state_->manualNow = options.startMs;
}

// Defined here because the unique_ptr can only delete State where the type is complete.
HeadlessBackend::~HeadlessBackend() = default;

// A configured failure leaves the state as it was. Success does not show the window; MoveResize
// does that.
bool HeadlessBackend::Create(const std::string& title, int x, int y, int width, int height) {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->options.failCreate) return false;
    state_->exists = true;
    state_->title = title;
    state_->rect = {x, y, width, height};
    return true;
}

// Title, rectangle, frames and queued events survive, so they can still be examined afterwards.
void HeadlessBackend::Destroy() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->exists = false;
    state_->visible = false;
}

gfx::Rect HeadlessBackend::GetRect() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->rect;
}

Point HeadlessBackend::ScreenSize() const {
    return {state_->options.screenWidth, state_->options.screenHeight};
}

// Without move the old position stays and x and y are ignored. Either way the window ends up
// visible and no longer minimized.
void HeadlessBackend::MoveResize(int x, int y, int width, int height, bool move) {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (move) {
        state_->rect.x = x;
        state_->rect.y = y;
    }
    state_->rect.w = width;
    state_->rect.h = height;
    state_->visible = true;
    state_->minimized = false;
}

void HeadlessBackend::Move(int x, int y) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->rect.x = x;
    state_->rect.y = y;
}

void HeadlessBackend::Hide() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->visible = false;
}

// Leaves the visible flag alone, so a window can be both visible and minimized until MoveResize
// restores it.
void HeadlessBackend::Minimize() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->minimized = true;
}

bool HeadlessBackend::IsMinimized() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->minimized;
}

bool HeadlessBackend::IsVisible() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->visible;
}

Point HeadlessBackend::CursorPos() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->cursor;
}

void HeadlessBackend::Present(const gfx::Bitmap& frame) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->frames.push_back(frame);
    // The 33rd frame pushes out the oldest, so no more than kFramesKept remain once the lock is
    // released.
    if (state_->frames.size() > kFramesKept) state_->frames.pop_front();
    ++state_->frameCount;
}

// Returns all queued events in order, or an empty list after a time-out or a bare Wake. A negative
// time-out waits without limit, with the manual clock too. With that clock a positive one never
// blocks: at 1000, Wait(16) with nothing pending sets the time to 1016 and returns. If something
// is already pending, the time does not move.
std::vector<Event> HeadlessBackend::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> guard(state_->lock);
    auto ready = [this] { return state_->woken || !state_->events.empty(); };
    if (!ready()) {
        if (state_->options.manualClock) {
            // Nothing will come from outside a test's own thread: the time-out passes at once.
            if (timeoutMs > 0) state_->manualNow += static_cast<uint32_t>(timeoutMs);
            else if (timeoutMs < 0) state_->changed.wait(guard, ready);
        } else if (timeoutMs < 0) {
            state_->changed.wait(guard, ready);
        } else {
            state_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
        }
    }
    // Cleared under the same lock that empties the queue, so several Wakes before one Wait count
    // as one, and an event injected later is left for the next call.
    state_->woken = false;
    std::vector<Event> out(state_->events.begin(), state_->events.end());
    state_->events.clear();
    return out;
}

void HeadlessBackend::Wake() {
    {
        // Setting the flag under the lock matters: otherwise a waiter that had just found nothing
        // ready, but was not yet asleep, could miss the notification. Notifying after the release
        // spares the woken thread from blocking on the mutex.
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->woken = true;
    }
    state_->changed.notify_all();
}

// Only the manual counter needs the lock; the tick count is not part of State.
uint32_t HeadlessBackend::NowMs() const {
    if (state_->options.manualClock) {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->manualNow;
    }
    return CurrentClockSources().getTickCount();
}

void HeadlessBackend::Inject(Event event) {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->events.push_back(event);
    }
    state_->changed.notify_all();
}

void HeadlessBackend::SetCursorPos(Point p) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->cursor = p;
}

// Wakes no waiter, and shows in NowMs only with the manual clock. The unsigned sum wraps past 32
// bits.
void HeadlessBackend::Advance(uint32_t ms) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->manualNow += ms;
}

std::string HeadlessBackend::Title() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->title;
}

bool HeadlessBackend::Exists() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->exists;
}

// Copies the kept frames, oldest first, so the caller's list is unaffected by later Presents.
std::vector<gfx::Bitmap> HeadlessBackend::Frames() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return {state_->frames.begin(), state_->frames.end()};
}

size_t HeadlessBackend::FrameCount() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->frameCount;
}

// Before the first Present this is a default-constructed bitmap, since back() on an empty deque is
// undefined.
gfx::Bitmap HeadlessBackend::LastFrame() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->frames.empty() ? gfx::Bitmap() : state_->frames.back();
}

}  // namespace platform::window
