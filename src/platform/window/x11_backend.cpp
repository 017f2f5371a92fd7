/*
 * Shows the setup window on an X11 display and turns the server's events into the backend's own. A
 * caller gets a backend from a factory at the end, calls Create, then MoveResize to map the
 * window, and from there Present to show frames and Wait to collect input. Window operations do
 * nothing until Create has set window_, and again after Destroy. Xlib queues most requests, so a
 * refusal surfaces later in OnXError and not in the call that caused it. The mapped_ and
 * minimized_ flags follow both the caller's orders and the events that Drain reads.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/window/window_backend.h"

namespace platform::window {
namespace {

// Well below the 65535 four-byte units a request without BIG-REQUESTS may take.
constexpr size_t kShapeRunsPerRequest = 16000;

// Xlib's own handler ends the program on any error of a request; one failed request (a window
// the server no longer knows, say) is not worth the setup, so it is told and the work goes on.
int OnXError(Display* display, XErrorEvent* error) {
    // A request repeated each frame fails each frame: the first few tell enough.
    static std::atomic<unsigned> told{0};
    // fetch_add answers the count before this call, 0 to 9 for the first ten errors, so the
    // eleventh and later ones pass silently. The counter is atomic because the handler runs on
    // whichever thread reads the error.
    if (told.fetch_add(1) >= 10) return 0;
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "zelvarn: X request %u.%u failed: %s\n",
                 static_cast<unsigned>(error->request_code),
                 static_cast<unsigned>(error->minor_code), text);
    return 0;
}

// Xlib takes property data of format 32 as an array of longs, even where a long has 64 bits, so
// the fields are longs and not uint32_t. The 5 given to XChangeProperty in Create counts these
// fields.
struct MotifHints {
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
};

// Owns the display connection, the window with its colormap and GC, and the eventfd through which
// Wake ends a Wait.
class X11Backend : public Backend {
  public:
    explicit X11Backend(Display* display) : display_(display) {
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        deleteAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    }
    ~X11Backend() override {
        // Destroy sends requests, so it has to run while the connection is still open.
        Destroy();
        XCloseDisplay(display_);
        if (wakeFd_ >= 0) close(wakeFd_);
    }

    bool Create(const std::string& title, int x, int y, int width, int height) override {
        if (width <= 0 || height <= 0) return false;
        XVisualInfo info;
        const int screen = DefaultScreen(display_);
        Window root = RootWindow(display_, screen);
        // The 32-bit visual supplies the alpha channel; without one Create fails before it has
        // made anything on the server.
        if (!XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) return false;
        XSetWindowAttributes attributes{};
        // A window whose depth differs from the root's cannot inherit the root's colormap or
        // border; the server would answer BadMatch. Hence a colormap for this visual and an
        // explicit border pixel. Background pixel 0 is fully transparent.
        colormap_ = XCreateColormap(display_, root, info.visual, AllocNone);
        attributes.colormap = colormap_;
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | LeaveWindowMask | EnterWindowMask |
                                KeyPressMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, root, x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, 32, InputOutput, info.visual,
                                CWColormap | CWBackPixel | CWBorderPixel | CWEventMask,
                                &attributes);
        if (!window_) return false;
        visual_ = info.visual;
        width_ = width;
        height_ = height;
        // A GC serves only drawables of the depth it was made for, so it is made from this window
        // and not taken from the screen's default.
        gc_ = XCreateGC(display_, window_, 0, nullptr);

        XStoreName(display_, window_, title.c_str());
        // WM_NAME, set above, serves older window managers; those that know _NET_WM_NAME read the
        // title there as UTF-8.
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        MotifHints motif{2, 0, 0, 0, 0};  // decorations given, none of them
        const Atom motifAtom = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
        XChangeProperty(display_, window_, motifAtom, motifAtom, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&motif), 5);
        // With this protocol announced, the window manager asks for a close by a ClientMessage
        // instead of cutting the connection. Drain reports it as kCloseRequest and leaves the
        // window open for the caller to decide.
        XSetWMProtocols(display_, window_, &deleteAtom_, 1);
        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = NormalState;
        XSetWMHints(display_, window_, &hints);
        XClassHint classHint{const_cast<char*>("setup"), const_cast<char*>("Zelvarn Bootstrapper")};
        XSetClassHint(display_, window_, &classHint);
        SetPositionHints(x, y, width, height);
        XFlush(display_);
        return true;
    }

    void Destroy() override {
        // Zero in window_ means there is no window, so a second call, such as the destructor's
        // after an explicit Destroy, does nothing.
        if (!window_) return;
        if (gc_) XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        if (colormap_) XFreeColormap(display_, colormap_);
        XFlush(display_);
        window_ = 0;
        gc_ = nullptr;
        colormap_ = 0;
    }

    gfx::Rect GetRect() const override {
        if (!window_) return {};
        int x = 0, y = 0;
        Window child;
        // The window manager or the user may have moved the window, so the server is asked for its
        // place; the size is the one last requested. Waiting for the reply also means the server
        // has handled the requests queued before it.
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y,
                              &child);
        return {x, y, width_, height_};
    }

    Point ScreenSize() const override {
        const int screen = DefaultScreen(display_);
        return {DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
    }

    void MoveResize(int x, int y, int width, int height, bool move) override {
        if (!window_) return;
        width_ = width;
        height_ = height;
        if (move) {
            SetPositionHints(x, y, width, height);
            XMoveResizeWindow(display_, window_, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height));
        } else {
            XResizeWindow(display_, window_, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
        }
        // Only the first call, or the first after Hide, maps and raises the window; later ones
        // leave its stacking order alone.
        if (!mapped_) {
            XMapRaised(display_, window_);
            mapped_ = true;
            minimized_ = false;
        }
        XFlush(display_);
    }

    void Move(int x, int y) override {
        if (!window_) return;
        XMoveWindow(display_, window_, x, y);
        XFlush(display_);
    }

    void Hide() override {
        if (!window_ || !mapped_) return;
        XUnmapWindow(display_, window_);
        // A withdrawn top-level window is announced to the window manager this way.
        XEvent unmap{};
        // An iconified window may be unmapped already, and then XUnmapWindow causes no event. This
        // synthetic one on the root still tells the window manager to withdraw it.
        unmap.xunmap.type = UnmapNotify;
        unmap.xunmap.event = DefaultRootWindow(display_);
        unmap.xunmap.window = window_;
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &unmap);
        // Cleared before Drain can read the UnmapNotify of this unmapping, which it would
        // otherwise take for a minimize.
        mapped_ = false;
        XFlush(display_);
    }

    void Minimize() override {
        if (!window_) return;
        XIconifyWindow(display_, window_, DefaultScreen(display_));
        // Set at once, since the window manager acts later; the MapNotify of a restore clears it
        // in Drain.
        minimized_ = true;
        XFlush(display_);
    }

    bool IsMinimized() const override { return minimized_; }
    bool IsVisible() const override { return mapped_ && !minimized_; }

    Point CursorPos() const override {
        Window rootOut, childOut;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &rootOut, &childOut, &rootX, &rootY,
                      &winX, &winY, &mask);
        return {rootX, rootY};
    }

    void Present(const gfx::Bitmap& frame) override {
        if (!window_ || frame.empty()) return;
        UpdateShape(frame);
        // Premultiplied BGRA rows are the 32-bit visual's little-endian ARGB pixels.
        XImage* image = XCreateImage(display_, visual_, 32, ZPixmap, 0,
                                     const_cast<char*>(reinterpret_cast<const char*>(
                                         frame.Bytes().data())),
                                     static_cast<unsigned>(frame.width()),
                                     static_cast<unsigned>(frame.height()), 32,
                                     static_cast<int>(frame.stride()));
        if (!image) return;
        XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(frame.width()),
                  static_cast<unsigned>(frame.height()));
        // XCreateImage kept only the pointer, and XDestroyImage frees whatever data points to, so
        // without this line it would free memory the frame owns. XPutImage has already copied the
        // pixels.
        image->data = nullptr;  // the frame's own bytes
        XDestroyImage(image);
        XFlush(display_);
    }

    std::vector<Event> Wait(int timeoutMs) override {
        std::vector<Event> out;
        // Xlib may have read events into its own queue during an earlier round trip, such as
        // GetRect's. poll looks only at the socket and would sleep on them. XPending in Drain also
        // flushes queued requests.
        Drain(out);
        if (!out.empty()) return out;
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
        // The read sets the counter back to 0, so several Wakes before it end just one Wait. When
        // the first Drain found events, the counter is untouched and ends the next Wait.
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
        }
        Drain(out);
        // May be empty: after a Wake, a time-out, or events that Drain does not translate.
        return out;
    }

    void Wake() override {
        const uint64_t one = 1;
        // Makes no Xlib call. The counter keeps its value until it is read, so a Wake that comes
        // before the Wait is not lost.
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }

    uint32_t NowMs() const override { return CurrentClockSources().getTickCount(); }

  private:
    void SetPositionHints(int x, int y, int width, int height) {
        XSizeHints size{};
        // The US flags mark the place and size as the user's choice, which window managers tend to
        // respect over their own placement.
        size.flags = USPosition | USSize | PPosition | PSize;
        size.x = x;
        size.y = y;
        size.width = width;
        size.height = height;
        XSetWMNormalHints(display_, window_, &size);
    }

    void Drain(std::vector<Event>& out) {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            // Drops events that are not for the current window, such as late ones for a destroyed
            // window.
            if (e.xany.window != window_) continue;
            switch (e.type) {
                case ButtonPress:
                    // The wheel arrives as other button numbers and is ignored. A press grabs the
                    // pointer until the release, so moves and the release can come from outside
                    // the window, with negative coordinates or ones beyond its size.
                    if (e.xbutton.button == Button1)
                        out.push_back({EventKind::kMouseDown, e.xbutton.x, e.xbutton.y});
                    break;
                case ButtonRelease:
                    if (e.xbutton.button == Button1)
                        out.push_back({EventKind::kMouseUp, e.xbutton.x, e.xbutton.y});
                    break;
                case MotionNotify:
                    out.push_back({EventKind::kMouseMove, e.xmotion.x, e.xmotion.y});
                    break;
                case LeaveNotify:
                    // A leave caused by a grab becomes kCaptureLost, the pointer's plain exit
                    // kMouseLeave; the leave at the end of a grab is not reported.
                    if (e.xcrossing.mode == NotifyGrab)
                        out.push_back({EventKind::kCaptureLost, 0, 0});
                    else if (e.xcrossing.mode == NotifyNormal)
                        out.push_back({EventKind::kMouseLeave, 0, 0});
                    break;
                case KeyPress: {
                    // Index 0 is the key's unshifted symbol, so Shift does not change the result.
                    const KeySym key = XLookupKeysym(&e.xkey, 0);
                    if (key == XK_Return || key == XK_KP_Enter)
                        out.push_back({EventKind::kKeyReturn, 0, 0});
                    break;
                }
                case ClientMessage:
                    if (static_cast<Atom>(e.xclient.data.l[0]) == deleteAtom_)
                        out.push_back({EventKind::kCloseRequest, 0, 0});
                    break;
                case Expose:
                    // The count tells how many Expose events of the series follow: 2, 1, 0 gives a
                    // single kExpose.
                    if (e.xexpose.count == 0) out.push_back({EventKind::kExpose, 0, 0});
                    break;
                case MapNotify:
                    minimized_ = false;
                    out.push_back({EventKind::kExpose, 0, 0});
                    break;
                case UnmapNotify:
                    // Hide clears mapped_ first, so an unmap while it is still set came from the
                    // window manager.
                    if (mapped_) minimized_ = true;
                    break;
                default:
                    break;
            }
        }
    }

    // Without a compositor the alpha channel is not shown: the window takes the shape of its
    // pixels that are not fully transparent.
    void UpdateShape(const gfx::Bitmap& frame) {
        std::vector<XRectangle> runs;
        for (int y = 0; y < frame.height(); ++y) {
            const uint8_t* row = frame.Row(y);
            int x = 0;
            // Byte 3 of a pixel is its alpha. A row with alphas 0, 255, 255, 0, 9, 0 gives the
            // runs x=1 width 2 and x=4 width 1; a fully transparent row gives none.
            while (x < frame.width()) {
                while (x < frame.width() && row[x * 4 + 3] == 0) ++x;
                const int start = x;
                while (x < frame.width() && row[x * 4 + 3] != 0) ++x;
                if (x > start)
                    runs.push_back({static_cast<short>(start), static_cast<short>(y),
                                    static_cast<unsigned short>(x - start), 1});
            }
        }
        // XRectangle is four 16-bit fields without padding, so comparing bytes compares values. A
        // frame with an unchanged outline sends no shape request.
        if (runs.size() == lastShape_.size() &&
            std::memcmp(runs.data(), lastShape_.data(), runs.size() * sizeof(XRectangle)) == 0)
            return;
        // The request's length field has 16 bits, so a long list goes in parts: the first sets
        // the shape, the others add to it.
        size_t done = 0;
        // The body runs at least once, so an empty list still replaces the former shape with an
        // empty one. 40000 runs go as 16000 set, then 16000 and 8000 added.
        do {
            const size_t count = std::min(runs.size() - done, kShapeRunsPerRequest);
            XShapeCombineRectangles(display_, window_, ShapeBounding, 0, 0, runs.data() + done,
                                    static_cast<int>(count), done == 0 ? ShapeSet : ShapeUnion,
                                    Unsorted);
            done += count;
        } while (done < runs.size());
        lastShape_ = std::move(runs);
    }

    Display* display_;
    int wakeFd_ = -1;
    Atom deleteAtom_;
    Window window_ = 0;
    Colormap colormap_ = 0;
    Visual* visual_ = nullptr;
    GC gc_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    // Whether the caller wants the window shown; it stays true while the window is minimized.
    bool mapped_ = false;
    bool minimized_ = false;
    // The shape last sent, against which UpdateShape compares the next frame.
    std::vector<XRectangle> lastShape_;
};

}  // namespace

std::unique_ptr<Backend> CreateX11Backend() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    // Has to precede the other Xlib calls for the library's locking to work. The error handler
    // holds for the whole process and is in place before the first request.
    XInitThreads();
    XSetErrorHandler(OnXError);
    Display* display = XOpenDisplay(name);
    if (!display) return nullptr;
    return std::make_unique<X11Backend>(display);
}

std::unique_ptr<Backend> CreateDefaultBackend() {
    const char* headless = std::getenv("ZV_HEADLESS");
    // Only the exact value 1 skips the display; 0 or an empty value still tries X11.
    if (!(headless && std::strcmp(headless, "1") == 0))
        if (auto x11 = CreateX11Backend()) return x11;
    return std::make_unique<HeadlessBackend>();
}

}  // namespace platform::window
