// The SDL display: one host thread makes every SDL call. It shows the composed screen in a window
// of 240s x 320s pixels through a streaming RGB565 texture, scaled by whole pixels, at most once
// every 16 ms, and turns the host's mouse and keyboard into the handheld's input.

#include "host/display.h"
#include "host/input_map.h"
#include "host/log.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace host {

namespace {

// Other threads reach the window by pushing an SDL event that wakes the host thread: an empty one
// says the screen changed, one with a Request carries a function to run there while the caller
// waits. The loop handles the events, then composes and presents a frame if one is due. lock_ and
// cv_ serve the start, finished requests and the end of the thread; the flags read outside the
// lock are atomic. start must succeed before the other calls are of use.
constexpr std::uint32_t kFramePeriodMs = 16;

// Names only the keys that have a function of their own. Letters and digits give nullopt and
// arrive as SDL_TEXTINPUT instead.
std::optional<HostKey> host_key(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_UP:
        return HostKey::Up;
    case SDLK_DOWN:
        return HostKey::Down;
    case SDLK_LEFT:
        return HostKey::Left;
    case SDLK_RIGHT:
        return HostKey::Right;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return HostKey::Return;
    case SDLK_F1:
        return HostKey::F1;
    case SDLK_F2:
        return HostKey::F2;
    case SDLK_F3:
        return HostKey::F3;
    case SDLK_F4:
        return HostKey::F4;
    case SDLK_F12:
        return HostKey::F12;
    case SDLK_ESCAPE:
        return HostKey::Escape;
    case SDLK_TAB:
        return HostKey::Tab;
    case SDLK_BACKSPACE:
        return HostKey::Backspace;
    default:
        return std::nullopt;
    }
}

class SdlDisplay final : public DisplayBackend {
public:
    SdlDisplay(ScreenSource &source, InputSink &sink, const SdlOptions &options)
        : source_(source), mapper_(sink, options.scale), sink_(sink), options_(options),
          frame_(kScreenWidth, kScreenHeight) {}

    ~SdlDisplay() override {
        // After a failed start the thread has already been joined, so nothing is left to stop.
        if (thread_.joinable()) {
            // Clearing the flag on the host thread also wakes it from its event wait; main then
            // leaves the loop and destroys the SDL objects on the thread that made them.
            if (running_)
                call([this] { running_ = false; });
            thread_.join();
        }
    }

    // Starts the host thread and waits until the window is open (or could not be opened).
    bool start(std::string *error) {
        thread_ = std::thread([this] { main(); });
        std::unique_lock lk(lock_);
        cv_.wait(lk, [&] { return started_; });
        if (!start_error_.empty()) {
            *error = start_error_;
            // main takes lock_ once more on its way out, so joining with the lock held would
            // deadlock.
            lk.unlock();
            thread_.join();
            return false;
        }
        return true;
    }

    std::string name() const override { return "sdl"; }

    void screen_changed() override {
        // dirty_ is set before the exchange. If a wake is already pending, its event has yet to be
        // handled, and the loop looks at dirty_ after that; so a burst of changes costs one event.
        dirty_ = true;
        if (!wake_pending_.exchange(true))
            push(nullptr);
    }

    void flush() override {
        // Presents at once, without waiting for the frame period, and returns when the frame has
        // been shown.
        call([this] { present(); });
    }

    Image read_back() override {
        Image out;
        // The image has the renderer's output size, so at scale 2 it is 480 x 640; it is empty
        // when the pixels could not be read.
        call([&] { out = present(true); });
        return out;
    }

    void raise() override {
        call([this] { SDL_RaiseWindow(window_); });
    }

    Stats stats() const override { return Stats{frames_, busy_us_}; }

private:
    struct Request {
        std::function<void()> fn;
        bool done = false;
    };

    // Wakes the host thread; with a request, runs it there.
    void push(Request *r) {
        SDL_Event ev{};
        ev.type = wake_event_;
        ev.user.data1 = r;
        SDL_PushEvent(&ev);
    }

    void call(const std::function<void()> &fn) {
        // A call from the host thread itself runs directly: waiting for its own event loop would
        // never end.
        if (std::this_thread::get_id() == thread_.get_id()) {
            fn();
            return;
        }
        Request r{fn};
        push(&r);
        std::unique_lock lk(lock_);
        // The second condition releases a caller whose request comes too late for the loop to run
        // it.
        cv_.wait(lk, [&] { return r.done || !running_; });
    }

    void main() {
        // Hints go before SDL_Init, which decides there whether to install signal handlers. Scale
        // quality 0 picks nearest-pixel sampling, which keeps the enlarged pixels sharp.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        std::string error;
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            error = std::string("SDL cannot start: ") + SDL_GetError();
        } else {
            wake_event_ = SDL_RegisterEvents(1);
            const int s = options_.scale;
            window_ =
                SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                 SDL_WINDOWPOS_CENTERED, kScreenWidth * s, kScreenHeight * s, 0);
            if (window_ != nullptr)
                renderer_ = SDL_CreateRenderer(window_, -1, 0);
            if (renderer_ != nullptr)
                texture_ =
                    SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565,
                                      SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
            // A failed step leaves its pointer null and skips those after it, so this one test
            // covers window, renderer and texture.
            if (texture_ == nullptr)
                error = std::string("SDL cannot open the window: ") + SDL_GetError();
        }
        {
            std::lock_guard lk(lock_);
            started_ = true;
            start_error_ = error;
            // Set under the same lock as started_, so start sees the outcome complete when it
            // wakes.
            running_ = error.empty();
        }
        cv_.notify_all();
        if (error.empty()) {
            // Without text input switched on, SDL sends no SDL_TEXTINPUT events and typed
            // characters would be lost.
            SDL_StartTextInput();
            present();
            loop();
        }
        if (texture_)
            SDL_DestroyTexture(texture_);
        if (renderer_)
            SDL_DestroyRenderer(renderer_);
        if (window_)
            SDL_DestroyWindow(window_);
        SDL_Quit();
        {
            std::lock_guard lk(lock_);
            running_ = false;
        }
        cv_.notify_all();
    }

    void loop() {
        using clock = std::chrono::steady_clock;
        while (running_) {
            int timeout = -1;
            if (dirty_) {
                const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       clock::now() - last_present_)
                                       .count();
                // Waits just for the rest of the period: 5 ms after the last frame the timeout is
                // 11 ms, and from 16 ms on it is 0.
                timeout = since >= kFramePeriodMs ? 0 : static_cast<int>(kFramePeriodMs - since);
            }
            SDL_Event ev;
            if (SDL_WaitEventTimeout(&ev, timeout < 0 ? 1000 : timeout)) {
                handle(ev);
                // Drains the queue before drawing, so many events share one frame. running_ is
                // tested each time because a request may have cleared it.
                while (running_ && SDL_PollEvent(&ev))
                    handle(ev);
            }
            // The wait may have ended early on an event; the frame then stays dirty and a later
            // turn draws it.
            if (dirty_ && clock::now() - last_present_ >= std::chrono::milliseconds(kFramePeriodMs))
                present();
        }
    }

    void handle(const SDL_Event &ev) {
        // The number is handed out by SDL at run time, so it cannot be a case label below.
        if (ev.type == wake_event_) {
            // Cleared before the loop composes, so that a change from here on pushes a new wake.
            wake_pending_ = false;
            if (auto *r = static_cast<Request *>(ev.user.data1)) {
                // Runs without lock_ held; the lock is taken just to publish done to the waiting
                // caller.
                r->fn();
                std::lock_guard lk(lock_);
                r->done = true;
                cv_.notify_all();
            }
            return;
        }
        switch (ev.type) {
        case SDL_QUIT:
            // Only passes the wish on. The window stays until the display is destroyed.
            sink_.close_requested();
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
                sink_.host_focus(true);
            else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                sink_.host_focus(false);
            else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED)
                dirty_ = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            mapper_.mouse_button(ev.button.button, ev.type == SDL_MOUSEBUTTONDOWN, ev.button.x,
                                 ev.button.y);
            break;
        case SDL_MOUSEMOTION:
            mapper_.mouse_move(ev.motion.x, ev.motion.y);
            break;
        case SDL_MOUSEWHEEL:
            // SDL reverses the sign for a flipped wheel, so negating it gives one direction on all
            // hosts.
            mapper_.wheel(ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (auto k = host_key(ev.key.keysym.sym)) {
                if (mapper_.key(*k, ev.type == SDL_KEYDOWN, ev.key.repeat != 0) ==
                    InputMapper::Action::Screenshot)
                    screenshot();
            }
            break;
        case SDL_TEXTINPUT:
            mapper_.text(ev.text.text);
            break;
        default:
            break;
        }
    }

    // Composes, copies the frame to the texture and shows it; with `read`, also returns what the
    // renderer drew.
    Image present(bool read = false) {
        const auto start = std::chrono::steady_clock::now();
        // Cleared before composing: a change that lands during compose marks the screen dirty
        // again and gets its own frame.
        dirty_ = false;
        // When compose returns false the texture keeps its last contents and is drawn again. The
        // row pitch is 2 bytes a pixel, 480 for a 240-pixel row.
        if (source_.compose(frame_))
            SDL_UpdateTexture(texture_, nullptr, frame_.pixels.data(), kScreenWidth * 2);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        Image out;
        // Read before SDL_RenderPresent, after which the back buffer's contents are no longer
        // defined. SDL's RGB888 takes 4 bytes a pixel, hence the pitch of w * 4.
        if (read) {
            int w = 0, h = 0;
            SDL_GetRendererOutputSize(renderer_, &w, &h);
            out = Image(w, h);
            if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB888, out.pixels.data(),
                                     w * 4) != 0)
                out = Image();
        }
        SDL_RenderPresent(renderer_);
        last_present_ = std::chrono::steady_clock::now();
        ++frames_;
        busy_us_ += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(last_present_ - start).count());
        return out;
    }

    void screenshot() {
        if (options_.screenshot_dir.empty())
            return;
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(options_.screenshot_dir, ec);
        // Takes the first free number: with screen-1.png and screen-2.png there, it writes
        // screen-3.png. One attempt is made, whether it succeeds or not.
        for (int n = 1; n < 100000; ++n) {
            const fs::path p =
                fs::path(options_.screenshot_dir) / ("screen-" + std::to_string(n) + ".png");
            if (fs::exists(p, ec))
                continue;
            std::string error;
            // Saves the last composed frame at the handheld's own size, not the scaled window.
            // Both this and compose run on the host thread, so the frame cannot change meanwhile.
            if (write_png(p.string(), to_rgb(frame_), &error))
                log("screenshot written to " + p.string());
            else
                log("screenshot not written: " + error);
            return;
        }
    }

    // Held by reference, as is the sink, so both must outlive the display.
    ScreenSource &source_;
    InputMapper mapper_;
    InputSink &sink_;
    SdlOptions options_;
    Image565 frame_;

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    bool started_ = false;
    std::string start_error_;
    std::atomic<bool> running_{false};
    std::atomic<bool> dirty_{true};
    std::atomic<bool> wake_pending_{false};
    Uint32 wake_event_ = 0;
    std::chrono::steady_clock::time_point last_present_{};
    // Atomic because stats reads the counters from the caller's thread while present updates them.
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> busy_us_{0};

    // Created, used and destroyed on the host thread; other threads reach them through call.
    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    SDL_Texture *texture_ = nullptr;
};

} // namespace

std::unique_ptr<DisplayBackend> make_sdl_display(ScreenSource &source, InputSink &sink,
                                                 const SdlOptions &options, std::string *error) {
    auto d = std::make_unique<SdlDisplay>(source, sink, options);
    // On failure start has joined the thread and written the reason to *error, so error must not
    // be null here.
    if (!d->start(error))
        return nullptr;
    return d;
}

} // namespace host
