// The request link's client: the program's window found by title, the program started once and
// looked for on the clock, replies read from the mapping within what it holds, the language
// chosen from the registry or the system's, and the texts.

#include "Sundrel/CDP/CDP_intf.h"

#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/clock.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/memory.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "ce/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// A window titled as the program's that answers every WM_COPYDATA with 1 and records its code.
HWND program_window(Ui &ui, std::atomic<std::uint32_t> *last_code = nullptr) {
    HWND h = nullptr;
    ui.call([&] {
        WindowParams p;
        p.title = u"Morvex Kez";
        h = create_window(p,
                          [last_code](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
                              if (msg != WM_COPYDATA)
                                  return std::nullopt;
                              if (last_code)
                                  *last_code = static_cast<std::uint32_t>(
                                      reinterpret_cast<const COPYDATASTRUCT *>(l)->dwData);
                              return 1;
                          });
    });
    return h;
}

// Leaves a reply in the mapping as the program does: {code, length, bytes} in `size` bytes.
HANDLE leave_reply(std::uint32_t code, std::uint32_t length, std::uint32_t size) {
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                  LINK_REPLY_MAPPING);
    auto *v = static_cast<std::uint8_t *>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    std::memcpy(v, &code, 4);
    std::memcpy(v + 4, &length, 4);
    for (std::uint32_t i = 8; i < size; ++i)
        v[i] = static_cast<std::uint8_t>(i - 8);
    UnmapViewOfFile(v);
    return m;
}

// The sends a launch hook saw.
struct Launches {
    std::vector<std::u16string> images;
    Launches() {
        ce::set_launch_hook([this](const ce::Launch &l) {
            images.push_back(l.image);
            return true;
        });
    }
    ~Launches() { ce::set_launch_hook({}); }
};

// Runs a send with the start flag on another thread and moves the clock in 500 ms steps until
// it returns; `at_step` runs before each step. Answers the result and the time it took.
struct Timed {
    DWORD result;
    std::uint64_t ms;
};
Timed send_starting(const std::function<void(int step)> &at_step) {
    std::atomic<bool> done{false};
    DWORD result = 0;
    const std::uint64_t start = ce::clock::now_ms();
    std::uint64_t end = 0;
    std::thread t([&] {
        result = link_send_cmd(LINK_CMD_WPT_COUNT, nullptr, 0, true);
        end = ce::clock::now_ms();
        done = true;
    });
    for (int step = 0; step < 40 && !done; ++step) {
        ce::clock::wait_for_timed_waiters(1);
        at_step(step);
        if (!done)
            ce::clock::advance(500);
    }
    t.join();
    return {result, end - start};
}

} // namespace

TEST(LinkClient, WithoutTheProgramAndWithoutStartNothingIsStarted) {
    Ui ui;
    Launches launches;
    EXPECT_EQ(link_send_cmd(LINK_CMD_WPT_COUNT, nullptr, 0, false), LINK_NO_WINDOW);
    EXPECT_TRUE(launches.images.empty());
}

// Started once; the searches come at 5 s and then every 500 ms: a window that appears before
// 7 s is found by the fifth search, and without one the tenth and last search is at 9.5 s.
TEST(LinkClient, StartsTheProgramOnceAndLooksForItsWindowOnTheClock) {
    Ui ui;
    {
        Launches launches;
        const Timed t = send_starting([&](int step) {
            if (step == 13) // 6.5 s: after the fourth search
                program_window(ui);
        });
        EXPECT_EQ(t.result, LINK_OK);
        EXPECT_EQ(t.ms, 7000u);
        EXPECT_EQ(launches.images, std::vector<std::u16string>{u"\\Morvex\\MorvexKez.exe"});
    }
    ui.call([] {
        if (HWND h = FindWindowW(nullptr, u"Morvex Kez"))
            DestroyWindow(h);
    });
    Launches launches;
    const Timed t = send_starting([](int) {});
    EXPECT_EQ(t.result, LINK_NO_WINDOW);
    EXPECT_EQ(t.ms, 9500u);
    EXPECT_EQ(launches.images.size(), 1u);
}

TEST(LinkClient, StartPathFromTheRegistry) {
    Ui ui;
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvex\\cfKez", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    const auto set = [&](const char16_t *name, std::u16string_view value) {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.data()),
                       static_cast<DWORD>(2 * (value.size() + 1)));
    };
    set(u"INSTALLDIR", u"\\Program Files\\Kez\\");
    set(u"Executable", u"Nav.exe");
    RegCloseKey(key);
    Launches launches;
    EXPECT_TRUE(link_start_app());
    EXPECT_EQ(launches.images, std::vector<std::u16string>{u"\\Program Files\\Kez\\Nav.exe"});
}

// The window is found through its owner, only when visible, by its title in upper case.
TEST(LinkClient, FindsTheVisibleWindowByItsTitle) {
    Ui ui;
    std::atomic<std::uint32_t> code{0xFFFF};
    HWND hidden = nullptr;
    ui.call([&] {
        WindowParams p;
        p.style = WS_POPUP;
        p.title = u"Morvex Kez";
        hidden = create_window(p);
    });
    EXPECT_EQ(link_send_cmd(LINK_CMD_WPT_COUNT, nullptr, 0, false), LINK_NO_WINDOW);
    ui.call([&] {
        WindowParams p;
        p.title = u"the morvex kez program";
        create_window(p, [&code](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
            if (msg != WM_COPYDATA)
                return std::nullopt;
            code = static_cast<std::uint32_t>(reinterpret_cast<const COPYDATASTRUCT *>(l)->dwData);
            return 1;
        });
    });
    EXPECT_EQ(link_hold(true, 1), LINK_OK);
    EXPECT_EQ(code.load(), LINK_CMD_MAPS_HOLD);
}

// The window found is kept for the requests that follow while it exists; once it is gone, the
// next request looks again and reaches the program's new window, if there is one.
TEST(LinkClient, KeepsTheWindowWhileItExists) {
    Ui ui;
    std::atomic<std::uint32_t> first{0xFFFF}, second{0xFFFF};
    const HWND a = program_window(ui, &first);
    EXPECT_EQ(link_hold(true, 1), LINK_OK);
    EXPECT_EQ(first.load(), LINK_CMD_MAPS_HOLD);
    EXPECT_EQ(link_hold(true, 0), LINK_OK);
    EXPECT_EQ(first.load(), LINK_CMD_DEVICE_HOLD);
    ui.call([&] { DestroyWindow(a); });
    EXPECT_EQ(link_hold(true, 1), LINK_NO_WINDOW);
    const HWND b = program_window(ui, &second);
    EXPECT_EQ(link_hold(true, 1), LINK_OK);
    EXPECT_EQ(second.load(), LINK_CMD_MAPS_HOLD);
    EXPECT_EQ(first.load(), LINK_CMD_DEVICE_HOLD);
    // The program's window made anew while one is kept: the request that finds the kept one gone
    // reaches the new one.
    std::atomic<std::uint32_t> third{0xFFFF};
    ui.call([&] { DestroyWindow(b); });
    program_window(ui, &third);
    EXPECT_EQ(link_hold(true, 0), LINK_OK);
    EXPECT_EQ(third.load(), LINK_CMD_DEVICE_HOLD);
    EXPECT_EQ(second.load(), LINK_CMD_MAPS_HOLD);
}

struct ReplyCase {
    const char *what;
    std::uint32_t code_left, length_left, mapping_size; // mapping_size 0: none left
    std::uint32_t out_size;
    DWORD result;
    std::uint32_t length;
    std::uint32_t copied;
};

class LinkReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(LinkReply, ReadWithinTheMapping) {
    const ReplyCase &c = GetParam();
    Ui ui;
    program_window(ui);
    HANDLE left =
        c.mapping_size ? leave_reply(c.code_left, c.length_left, c.mapping_size) : nullptr;
    std::vector<std::uint8_t> out(c.out_size + 4, 0xEE);
    std::uint32_t length = 0xDEAD;
    std::uint8_t *alloc = reinterpret_cast<std::uint8_t *>(1);
    link_reply r;
    r.buffer = out.data();
    r.size = &c.out_size;
    r.length = &length;
    r.alloc = &alloc;
    EXPECT_EQ(link_send_cmd(LINK_CMD_TRK_DESC, nullptr, 0, false, r), c.result);
    EXPECT_EQ(length, c.length);
    for (std::uint32_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < c.copied ? static_cast<std::uint8_t>(i) : 0xEE) << i;
    if (c.result == LINK_OK && c.length > 0) {
        ASSERT_NE(alloc, nullptr);
        EXPECT_EQ(alloc[c.length - 1], static_cast<std::uint8_t>(c.length - 1));
        LocalFree(alloc);
    } else {
        EXPECT_EQ(alloc, nullptr);
    }
    if (left)
        CloseHandle(left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkReply,
    ::testing::Values(ReplyCase{"whole", 7, 60, 68, 60, LINK_OK, 60, 60},
                      ReplyCase{"100 bytes into 60", 7, 100, 108, 60, LINK_OK, 100, 60},
                      ReplyCase{"empty reply", 7, 0, 8, 60, LINK_OK, 0, 0},
                      ReplyCase{"another request's reply", 3, 60, 68, 60, LINK_OTHER_REPLY, 0, 0},
                      ReplyCase{"length beyond the mapping", 7, 61, 68, 60, LINK_NO_REPLY, 0, 0},
                      ReplyCase{"mapping shorter than its header", 7, 0, 4, 60, LINK_NO_REPLY, 0,
                                0},
                      ReplyCase{"no mapping", 0, 0, 0, 60, LINK_NO_REPLY, 0, 0}),
    [](const auto &info) {
        std::string n = info.param.what;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// The language index: stored as the system's when missing, the system's when out of range,
// and the system's language found by the name before " (".
TEST(LinkClient, LanguageFromTheRegistryOrTheSystem) {
    Ui ui;
    ui.device().set_language_id(0x0407);
    EXPECT_EQ(link_sys_language(), 1u);
    EXPECT_EQ(link_select_language(), 1u);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvex\\cfKez", 0, 0, &key),
              ERROR_SUCCESS);
    DWORD value = 0, type = 0, size = 4;
    ASSERT_EQ(
        RegQueryValueExW(key, u"Language", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(link_txt(2), u"Karten\u00FCbertragung");
    value = 4;
    RegSetValueExW(key, u"Language", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
    EXPECT_EQ(link_txt(4), u"No hay suficiente espacio en disco");
    value = 9;
    RegSetValueExW(key, u"Language", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
    RegCloseKey(key);
    ui.device().set_language_id(0x040C);
    EXPECT_EQ(link_select_language(), 2u);
    EXPECT_EQ(link_txt(4), u"Espace disque insuffisant");
    ui.device().set_language_id(0x0413); // Dutch: no table
    EXPECT_EQ(link_sys_language(), 0u);
}
