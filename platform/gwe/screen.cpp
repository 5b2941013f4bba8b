// The composed screen. Layers, bottom to top: the desktop, then the visible top-level windows'
// surfaces in z-order (topmost ones last). Drawing on a surface and moving windows mark rectangles
// of the screen as changed; composing redraws only those, and tells the display.

#include "gwe/screen.h"
#include "gdi/gdi_internal.h"
#include "gwe/inject.h"
#include "wm.h"

#include "ce/device.h"
#include "host/log.h"

#include <cstring>
#include <utility>

namespace gwe::detail {

namespace {

// Composes the screen from the desktop and the top-level windows' surfaces and hands the result to
// a display backend. Drawing ends in target_done, which turns the touched part of a surface into a
// screen rectangle for mark_dirty; that adds it to the dirty region and wakes the backend. The
// backend then calls compose, where update redraws the dirty parts of the frame. Captures and
// pixel reads run the same update, and a generation count tells whether the display still lacks a
// change. The dirty region and the frame have separate locks, so marking does not wait for a
// compose.
constexpr std::uint16_t kDesktop565 = host::rgb565_of(0x404040);

// Passes the display's input on to the inject functions; it keeps no state of its own.
class Sink final : public host::InputSink {
public:
    void stylus_down(int x, int y, bool hold) override { inject::stylus_down(x, y, hold); }
    void stylus_move(int x, int y) override { inject::stylus_move(x, y); }
    void stylus_up(int x, int y) override { inject::stylus_up(x, y); }
    void key(unsigned vk, bool down) override {
        if (down)
            inject::key_down(vk);
        else
            inject::key_up(vk);
    }
    void text(char16_t c) override { inject::text(std::u16string_view(&c, 1)); }
    void host_focus(bool focused) override { inject::host_focus(focused); }
    void close_requested() override { inject::close_display(); }
};

// compose_lock is taken first and is held during update, which takes lock, the window manager's
// lock and the surface locks one after another, not nested in each other. The dirty region starts
// as the whole screen, so the first update fills the frame.
struct Screen : host::ScreenSource {
    std::mutex lock; // dirty region and backend pointer
    Region dirty{RECT{0, 0, kScreenWidth, kScreenHeight}};
    std::shared_ptr<BitmapObj> desktop = new_surface(kScreenWidth, kScreenHeight, kDesktop565);

    std::mutex compose_lock; // the composed frame
    host::Image565 frame{kScreenWidth, kScreenHeight};
    std::uint64_t generation = 0; // composes that changed something
    std::uint64_t shown = ~0ull;  // the generation the display has

    std::shared_ptr<host::DisplayBackend> backend = host::make_headless_display();
    Sink sink;

    Screen() {
        // target_done ignores surfaces that are not shown, so drawing on the desktop needs this to
        // reach the screen.
        desktop->shown = true;
        desktop->screen_x = 0;
        desktop->screen_y = 0;
    }

    // Redraws the changed areas of the composed frame; false when nothing changed.
    bool update() {
        // The region is taken before pixels are read. A change made during the copy marks its area
        // again and is picked up by the next update; clearing afterwards would lose it.
        Region d;
        {
            std::lock_guard lk(lock);
            d = std::move(dirty);
            // Moving a Region leaves its one-rectangle flag and rectangle as they were, so without
            // this reset a moved-from region could still look dirty.
            dirty = Region();
        }
        if (d.empty())
            return false;
        struct Layer {
            std::shared_ptr<BitmapObj> surface;
            RECT at;
        };
        // Layers hold shared pointers, so a surface survives its window being destroyed or resized
        // once the window lock is gone.
        std::vector<Layer> layers{{desktop, RECT{0, 0, kScreenWidth, kScreenHeight}}};
        {
            Wm &m = wm();
            std::lock_guard lk(m.lock);
            // tops runs front to back, so it is walked backwards: what is copied later covers what
            // came before.
            for (auto it = m.tops.rbegin(); it != m.tops.rend(); ++it) {
                Window *w = *it;
                if (w->visible_bit() && w->surface)
                    layers.push_back(Layer{w->surface, w->rect});
            }
        }
        for (const Layer &l : layers) {
            std::lock_guard sl(l.surface->lock);
            for (const RECT &r : d.rects()) {
                const RECT hit = rect_intersect(rect_intersect(r, l.at),
                                                RECT{0, 0, kScreenWidth, kScreenHeight});
                if (rect_empty(hit))
                    continue;
                // The surface may be smaller than the rectangle, so the width is cut to it. For a
                // window at left -20 with a 100-pixel surface and a hit from 0 to 80, w is 80 and
                // each source row starts 20 pixels, or 40 bytes, in.
                const int w = std::min<int>(hit.right, l.at.left + l.surface->width) - hit.left;
                for (int y = hit.top; y < hit.bottom; ++y) {
                    const int sy = y - l.at.top;
                    if (sy >= l.surface->height || w <= 0)
                        break;
                    std::memcpy(
                        &frame.pixels[static_cast<std::size_t>(y) * kScreenWidth + hit.left],
                        l.surface->row(sy) + (hit.left - l.at.left) * 2,
                        static_cast<std::size_t>(w) * 2);
                }
            }
        }
        ++generation;
        return true;
    }

    // The display's frame; tests and the headless capture compose too, so what the display has
    // is told by the generation it last took.
    bool compose(host::Image565 &out) override {
        std::lock_guard lk(compose_lock);
        update();
        // Suppose a capture's update raises generation from 3 to 4. The display's next compose
        // finds nothing dirty, but shown is still 3, so it gets the frame. An image of another
        // size is filled regardless.
        if (shown == generation && out.pixels.size() == frame.pixels.size())
            return false;
        out = frame;
        shown = generation;
        return true;
    }

    host::Image565 snapshot() {
        std::lock_guard lk(compose_lock);
        update();
        return frame;
    }

    std::uint16_t pixel(int x, int y) {
        std::lock_guard lk(compose_lock);
        update();
        return frame.at(x, y);
    }
};

Screen &screen() {
    static Screen *s = new Screen;
    return *s;
}

} // namespace

// Takes screen coordinates; parts off the screen are dropped, and a rectangle wholly outside marks
// nothing.
void mark_dirty(const RECT &r) {
    const RECT c = rect_intersect(r, RECT{0, 0, kScreenWidth, kScreenHeight});
    if (rect_empty(c))
        return;
    Screen &s = screen();
    std::shared_ptr<host::DisplayBackend> b;
    {
        std::lock_guard lk(s.lock);
        // Drawing again where the display has not yet taken the last change adds nothing: whoever
        // marked that area tells the display after it did.
        if (s.dirty.covers(c))
            return;
        s.dirty |= c;
        b = s.backend;
    }
    // Called without the screen lock, so the backend may take it in turn. The shared pointer keeps
    // the backend alive if it is replaced at this moment.
    b->screen_changed();
}

// touched is in surface coordinates and is moved by the surface's screen position. It is cleared
// once marked, so the same drawing is not reported twice.
void target_done(Target &t) {
    if (rect_empty(t.touched) || !t.bitmap->screen_surface || !t.bitmap->shown)
        return;
    mark_dirty(rect_offset(t.touched, t.bitmap->screen_x, t.bitmap->screen_y));
    t.touched = RECT{};
}

std::shared_ptr<BitmapObj> desktop_surface() {
    return screen().desktop;
}

} // namespace gwe::detail

using namespace gwe::detail;

namespace gwe {

// Switches to the SDL display when asked for and returns the name of the backend in use. If SDL
// cannot start, the reason is logged and the previous backend stays.
std::string start_display(const host::Options &options) {
    Screen &s = screen();
    if (options.display == "sdl") {
        host::SdlOptions o;
        o.scale = options.scale;
        o.screenshot_dir = (ce::device::root() / "screenshots").string();
        std::string error;
        std::shared_ptr<host::DisplayBackend> b = host::make_sdl_display(s, s.sink, o, &error);
        if (b) {
            // Declared outside the locked block, so the replaced backend is destroyed after the
            // lock is released.
            std::shared_ptr<host::DisplayBackend> old;
            {
                std::lock_guard cl(s.compose_lock);
                s.shown = ~0ull; // a new display takes the whole frame
            }
            {
                std::lock_guard lk(s.lock);
                s.dirty |= RECT{0, 0, kScreenWidth, kScreenHeight};
                old = std::exchange(s.backend, b);
            }
            b->screen_changed();
            return b->name();
        }
        host::log("gwe: " + error + "; the screen is headless");
    }
    return s.backend->name();
}

// The headless backend goes in first, so there is a valid one at every moment; the old one is then
// destroyed outside the lock.
void stop_display() {
    Screen &s = screen();
    std::shared_ptr<host::DisplayBackend> old = host::make_headless_display();
    {
        std::lock_guard lk(s.lock);
        std::swap(s.backend, old);
    }
    old.reset();
}

// The reference does not keep the backend alive: it must not be used after start_display or
// stop_display has replaced it.
host::DisplayBackend &display() {
    Screen &s = screen();
    std::lock_guard lk(s.lock);
    return *s.backend;
}

host::Image565 inject::capture() {
    return screen().snapshot();
}

std::uint16_t screen_pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight)
        return 0;
    return screen().pixel(x, y);
}

host::Image screen_image() {
    return host::to_rgb(screen().snapshot());
}

void screen_fill(std::uint16_t value) {
    auto d = desktop_surface();
    {
        std::lock_guard lk(d->lock);
        // Memory is filled in 32-bit words of two pixels each: 0x1234 * 0x10001 is 0x12341234. The
        // fill comes before the marking, so the compose that follows sees the new colour.
        std::fill(d->memory.begin(), d->memory.end(), static_cast<std::uint32_t>(value) * 0x10001u);
    }
    mark_dirty(RECT{0, 0, kScreenWidth, kScreenHeight});
}

// Converts a bitmap of whatever depth pixel by pixel, through its own format. On an unknown handle
// out is left as it was.
bool bitmap_image(HBITMAP bitmap, host::Image *out) {
    auto b = bitmap_object(bitmap);
    if (!b)
        return false;
    std::lock_guard lk(b->lock);
    host::Image img(b->width, b->height);
    for (int y = 0; y < b->height; ++y) {
        const std::uint8_t *row = b->row(y);
        for (int x = 0; x < b->width; ++x)
            img.at(x, y) = to_rgb(b->format, get_pixel(row, x, b->format.bpp));
    }
    *out = std::move(img);
    return true;
}

} // namespace gwe
