// The host side of the display: command-line options and the mapping of the host's mouse and
// keyboard to the handheld's stylus and keys.

#include "host/input_map.h"
#include "host/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets or clears environment variables for one test and restores them after.
class Env {
public:
    // Records the value a variable has now, before changing it. The text is copied into a string
    // because the pointer from getenv may not survive the next setenv, and nullopt keeps "was not
    // set" apart from "was set to an empty string". A null value clears the variable.
    void set(const char *name, const char *value) {
        const char *old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Env() {
        // Undone from last to first, so that a name set twice ends with its oldest saved value,
        // the one from before the test.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Options, CommandLineWinsOverTheEnvironmentWhichWinsOverTheDefault) {
    struct Case {
        const char *display_env, *tessel_display, *tessel_scale;
        std::vector<const char *> args;
        bool ok;
        std::string display;
        int scale;
        std::vector<std::string> rest;
    } cases[] = {
        {nullptr, nullptr, nullptr, {}, true, "headless", 2, {}},
        {":0", nullptr, nullptr, {}, true, "sdl", 2, {}},
        {":0", "headless", nullptr, {}, true, "headless", 2, {}},
        {nullptr, nullptr, "3", {"--display", "sdl"}, true, "sdl", 3, {}},
        {nullptr,
         nullptr,
         "3",
         {"--scale", "1", "AppRunAfterWakeup"},
         true,
         "headless",
         1,
         {"AppRunAfterWakeup"}},
        {nullptr, nullptr, nullptr, {"--scale", "9"}, false, "", 0, {}},
        {nullptr, nullptr, nullptr, {"--scale", "x2"}, false, "", 0, {}},
        {nullptr, nullptr, nullptr, {"--scale"}, false, "", 0, {}},
        {nullptr, nullptr, nullptr, {"--display", "vga"}, false, "", 0, {}},
        {nullptr, nullptr, "0", {}, false, "", 0, {}},
    };
    for (const Case &c : cases) {
        // Made anew for each case, so its destructor puts the environment back at the end of every
        // round, the one left by continue included.
        Env env;
        env.set("DISPLAY", c.display_env);
        // Cleared, as is TESSEL_AUDIO below, so that the session running the tests cannot
        // influence a case.
        env.set("WAYLAND_DISPLAY", nullptr);
        env.set("TESSEL_DISPLAY", c.tessel_display);
        env.set("TESSEL_SCALE", c.tessel_scale);
        env.set("TESSEL_AUDIO", nullptr);
        std::vector<const char *> argv{"tessel"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        host::Options o;
        std::string error;
        const bool ok = host::parse_options(static_cast<int>(argv.size()), argv.data(), &o, &error);
        EXPECT_EQ(ok, c.ok) << error;
        if (!ok) {
            // A refused command line must say why. The display, scale and rest of such a case are
            // only fillers and are not compared.
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(o.display, c.display);
        EXPECT_EQ(o.scale, c.scale);
        EXPECT_EQ(o.rest, c.rest);
    }
}

// Writes each call down as a line of text, so that one comparison checks the kinds of events,
// their values and their order. Focus and close requests leave no line.
struct Recorder : host::InputSink {
    std::vector<std::string> events;
    void stylus_down(int x, int y, bool hold) override {
        events.push_back("down " + std::to_string(x) + "," + std::to_string(y) +
                         (hold ? " hold" : ""));
    }
    void stylus_move(int x, int y) override {
        events.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void stylus_up(int x, int y) override {
        events.push_back("up " + std::to_string(x) + "," + std::to_string(y));
    }
    void key(unsigned vk, bool down) override {
        char buf[32];
        // Two upper-case hex digits, so Return is "key 0D down" and F1 is "key C1 down".
        std::snprintf(buf, sizeof buf, "key %02X %s", vk, down ? "down" : "up");
        events.push_back(buf);
    }
    // A char16_t goes to to_string as an integer, so the line holds the UTF-16 unit in decimal:
    // "char 97" for the letter a.
    void text(char16_t c) override { events.push_back("char " + std::to_string(c)); }
    void host_focus(bool) override {}
    void close_requested() override {}
};

TEST(InputMap, MouseIsTheStylusAtTheScale) {
    Recorder r;
    host::InputMapper m(r, 2);
    m.mouse_move(10, 10); // no pen, nothing
    // Host pixels are divided by the scale and rounded down: 101,201 at scale 2 is 50,100, and
    // 479,639 further down is 239,319.
    m.mouse_button(1, true, 101, 201);
    m.mouse_button(3, true, 0, 0); // one stylus: the second button changes nothing
    // -50 becomes 0, and 1000 / 2 = 500 is cut to the last row, 319.
    m.mouse_move(-50, 1000);       // clamped to the screen
    m.mouse_button(3, false, 0, 0);
    m.mouse_button(1, false, 479, 639);
    m.mouse_button(3, true, 20, 30); // the right button holds
    m.mouse_button(3, false, 20, 30);
    m.mouse_button(2, true, 20, 30); // the middle one is nothing
    EXPECT_EQ(r.events, (std::vector<std::string>{"down 50,100", "move 0,319", "up 239,319",
                                                  "down 10,15 hold", "up 10,15"}));
}

TEST(InputMap, KeysWheelTextAndTheScreenshotKey) {
    Recorder r;
    host::InputMapper m(r, 3);
    const struct {
        host::HostKey key;
        const char *vk;
    } keys[] = {{host::HostKey::Up, "26"},     {host::HostKey::Down, "28"},
                {host::HostKey::Left, "25"},   {host::HostKey::Right, "27"},
                {host::HostKey::Return, "0D"}, {host::HostKey::F1, "C1"},
                {host::HostKey::F4, "C4"},     {host::HostKey::Escape, "1B"},
                {host::HostKey::Tab, "09"},    {host::HostKey::Backspace, "08"}};
    for (const auto &k : keys) {
        // Emptied for each key, so that the comparison below also fails on an extra event, such as
        // one from the repeat.
        r.events.clear();
        EXPECT_EQ(m.key(k.key, true, false), host::InputMapper::Action::None);
        m.key(k.key, true, true); // the host's own repeat is dropped
        m.key(k.key, false, false);
        EXPECT_EQ(r.events, (std::vector<std::string>{std::string("key ") + k.vk + " down",
                                                      std::string("key ") + k.vk + " up"}));
    }
    r.events.clear();
    // The screenshot key is reported through the returned action alone: neither its press nor its
    // release appears among the events compared below.
    EXPECT_EQ(m.key(host::HostKey::F12, true, false), host::InputMapper::Action::Screenshot);
    m.key(host::HostKey::F12, false, false);
    // Each wheel step is a full press and release of an arrow key: 2 gives Up twice, -1 gives Down
    // once.
    m.wheel(2);
    m.wheel(-1);
    // The four-byte character is U+1F697. Less 0x10000 that is 0xF697, whose upper bits give
    // 0xD83D (55357) and whose lower ten give 0xDE97 (56983), so it arrives as two events. The
    // byte 0xFF starts no UTF-8 character and is dropped, while the z after it still comes
    // through.
    m.text("a\xC3\xA9\xF0\x9F\x9A\x97\xFFz"); // a, e acute, a car (a surrogate pair), junk, z
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"key 26 down", "key 26 up", "key 26 down", "key 26 up",
                                        "key 28 down", "key 28 up", "char 97", "char 233",
                                        "char 55357", "char 56983", "char 122"}));
}

} // namespace
