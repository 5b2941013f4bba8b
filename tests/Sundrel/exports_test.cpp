// The waypoint and track exports against a stand-in program window: each forwards exactly its
// input, hands out exactly the reply; bad inputs are refused before anything is sent or started;
// a link failure or a reply of the wrong length hands out zeros, never old data.

#include "Sundrel/CDP/CDP_intf.h"
#include "Sundrel/Sundrel.h"

#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/clock.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/memory.h"
#include "ce/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::WindowParams;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A window titled as the program's: it records each request and replies through the mapping
// what `replies` holds for its code (no entry: no reply; `refuse`: the send returns 0).
struct FakeProgram {
    std::mutex lock;
    std::map<std::uint32_t, Bytes> replies;
    std::vector<std::pair<std::uint32_t, Bytes>> seen;
    std::atomic<bool> refuse{false};
    HANDLE mapping = nullptr;
    HWND hwnd = nullptr;

    void create(Ui &ui) {
        ui.call([this] {
            WindowParams p;
            p.title = u"Morvex Kez";
            hwnd = create_window(
                p, [this](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
                    if (msg != WM_COPYDATA)
                        return std::nullopt;
                    if (refuse)
                        return 0;
                    const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(l);
                    const auto *d = static_cast<const std::uint8_t *>(cds->lpData);
                    const auto code = static_cast<std::uint32_t>(cds->dwData);
                    std::lock_guard<std::mutex> g(lock);
                    seen.emplace_back(code, Bytes(d, d + cds->cbData));
                    const auto r = replies.find(code);
                    if (r != replies.end())
                        reply(code, r->second);
                    return 1;
                });
        });
    }
    void reply(std::uint32_t code, const Bytes &data) {
        if (mapping)
            CloseHandle(mapping);
        const auto length = static_cast<std::uint32_t>(data.size());
        mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, length + 8,
                                     LINK_REPLY_MAPPING);
        auto *v = static_cast<std::uint8_t *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        std::memcpy(v, &code, 4);
        std::memcpy(v + 4, &length, 4);
        if (length)
            std::memcpy(v + 8, data.data(), length);
        UnmapViewOfFile(v);
    }
    std::size_t sent() {
        std::lock_guard<std::mutex> g(lock);
        return seen.size();
    }
    ~FakeProgram() {
        if (mapping)
            CloseHandle(mapping);
    }
};

using Export = DWORD (*)(DWORD, BYTE *, DWORD *, BYTE **, IRAPIStream *);

struct Outcome {
    DWORD result;
    bool has_block;
    Bytes out;
};

// Calls an export as the RAPI server does: the input in a LocalAlloc block that the export frees.
Outcome call(Export fn, const Bytes *input) {
    BYTE *in = nullptr;
    DWORD in_size = 0;
    if (input) {
        in_size = static_cast<DWORD>(input->size());
        in = static_cast<BYTE *>(LocalAlloc(LMEM_FIXED, input->empty() ? 1 : input->size()));
        if (!input->empty())
            std::memcpy(in, input->data(), input->size());
    }
    DWORD size = 0xDEAD;
    BYTE *out = reinterpret_cast<BYTE *>(1);
    Outcome o{fn(in_size, in, &size, &out, nullptr), false, {}};
    if (out == reinterpret_cast<BYTE *>(1)) {
        ADD_FAILURE() << "the output block was left unset";
        return o;
    }
    o.has_block = out != nullptr;
    if (out) {
        o.out.assign(out, out + size);
        LocalFree(out);
    } else {
        EXPECT_EQ(size, 0u);
    }
    return o;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + 3 * i + 1);
    return b;
}

Bytes u32s(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

Bytes points_req(std::uint32_t number, std::uint32_t count, std::uint32_t carried) {
    Bytes b = u32s({number, count});
    const Bytes p = pattern(LINK_TRK_POINT_SIZE * carried, 9);
    b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct ExportCase {
    const char *name;
    Export fn;
    std::uint32_t code;
    Bytes input;         // a good input
    std::uint32_t reply; // the reply's size
    bool any_input;      // the input is not read
};

std::vector<ExportCase> cases() {
    return {
        {"GetWaypointCount", &GetWaypointCount, LINK_CMD_WPT_COUNT, {}, 4, true},
        {"GetWaypoint", &GetWaypoint, LINK_CMD_WPT_GET, u32s({3}), LINK_WPT_REC_SIZE, false},
        {"PutWaypoint", &PutWaypoint, LINK_CMD_WPT_PUT, pattern(LINK_WPT_REC_SIZE, 5), 1, false},
        {"GetTrackCount", &GetTrackCount, LINK_CMD_TRK_COUNT, {}, 4, true},
        {"GetTrackDescription", &GetTrackDescription, LINK_CMD_TRK_DESC, u32s({1}),
         LINK_TRK_DESC_SIZE, false},
        {"GetTrackPoints", &GetTrackPoints, LINK_CMD_TRK_POINTS, u32s({0, 2, 7}),
         7 * LINK_TRK_POINT_SIZE, false},
        {"PutTrack", &PutTrack, LINK_CMD_TRK_PUT, pattern(LINK_TRK_DESC_SIZE, 2), 4, false},
        {"PutTrackPoints", &PutTrackPoints, LINK_CMD_TRK_PUT_POINTS, points_req(1, 2, 2), 1, false},
    };
}

// Moves the clock in 500 ms steps whenever a thread waits on it, until `done`.
void run_clock_until(const std::atomic<bool> &done) {
    while (!done) {
        if (ce::clock::timed_waiters() > 0)
            ce::clock::advance(500);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class Exports : public ::testing::Test {
protected:
    Exports() { program.create(ui); }
    Ui ui;
    FakeProgram program;
};

} // namespace

TEST_F(Exports, GoodInputsAreForwardedAndRepliesHandedOut) {
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes reply = pattern(c.reply, static_cast<std::uint8_t>(c.code));
        program.replies[c.code] = reply;
        const std::size_t before = program.sent();
        const Outcome o = call(c.fn, &c.input);
        EXPECT_EQ(o.result, 0u);
        EXPECT_EQ(o.out, reply);
        ASSERT_EQ(program.sent(), before + 1);
        EXPECT_EQ(program.seen.back().first, c.code);
        // Requests without a record send nothing, whatever the input was.
        EXPECT_EQ(program.seen.back().second, c.any_input ? Bytes{} : c.input);
    }
}

// Short, long and missing inputs are refused with 87 before anything is sent; the inputs of the
// counts are not read.
TEST_F(Exports, InputsOtherThanTheRecordAreRefused) {
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        program.replies[c.code] = Bytes(c.reply, 0);
        Bytes shorter = c.input, longer = c.input;
        if (!shorter.empty())
            shorter.pop_back();
        longer.push_back(0);
        const Bytes empty;
        for (const Bytes *in : std::vector<const Bytes *>{&shorter, &longer, &empty, nullptr}) {
            const std::size_t before = program.sent();
            const Outcome o = call(c.fn, in);
            if (c.any_input) {
                EXPECT_EQ(o.result, 0u);
                continue;
            }
            EXPECT_EQ(o.result, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_FALSE(o.has_block);
            EXPECT_EQ(program.sent(), before);
        }
    }
}

TEST_F(Exports, TrackPointCountsOutsideTheirLimitsAreRefused) {
    struct Bad {
        const char *what;
        Export fn;
        Bytes input;
    };
    const Bad bad[] = {
        {"more points than a reply carries", &GetTrackPoints, u32s({0, 0, 10001})},
        {"no points put", &PutTrackPoints, points_req(1, 0, 1)},
        {"fewer points than announced", &PutTrackPoints, points_req(1, 3, 2)},
        {"more points than announced", &PutTrackPoints, points_req(1, 1, 2)},
        {"a count whose bytes overflow", &PutTrackPoints, points_req(1, 0x0AAAAAAB, 1)},
        {"a point cut short", &PutTrackPoints,
         [] {
             Bytes b = points_req(1, 1, 1);
             b.pop_back();
             return b;
         }()},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        const Outcome o = call(b.fn, &b.input);
        EXPECT_EQ(o.result, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(o.has_block);
    }
    EXPECT_EQ(program.sent(), 0u);

    // The most points one call carries, and none: the request still goes.
    program.replies[LINK_CMD_TRK_POINTS] = Bytes(10000 * LINK_TRK_POINT_SIZE, 0x5A);
    const Bytes most = u32s({0, 0, 10000});
    Outcome o = call(&GetTrackPoints, &most);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.out.size(), 240000u);
    program.replies[LINK_CMD_TRK_POINTS] = Bytes{};
    const Bytes none = u32s({0, 0, 0});
    o = call(&GetTrackPoints, &none);
    EXPECT_EQ(o.result, 0u);
    EXPECT_FALSE(o.has_block);
    EXPECT_EQ(program.sent(), 2u);
}

// A failed link, an empty refusal and another request's reply all hand out the record's size in
// zeros: what a previous call left in the mapping never comes back as an answer.
TEST_F(Exports, FailuresHandOutZeros) {
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        // An earlier good reply of the same code stays in the mapping.
        program.replies[c.code] = pattern(c.reply, 77);
        ASSERT_EQ(call(c.fn, &c.input).result, 0u);
        const Bytes zeros(c.reply, 0);

        program.refuse = true;
        Outcome o = call(c.fn, &c.input);
        program.refuse = false;
        EXPECT_EQ(o.result, LINK_NO_WINDOW);
        EXPECT_EQ(o.out, zeros);

        program.replies[c.code] = Bytes{}; // the server's refusal: an empty reply
        o = call(c.fn, &c.input);
        EXPECT_EQ(o.result, LINK_OTHER_REPLY);
        EXPECT_EQ(o.out, zeros);

        program.replies[c.code] = pattern(c.reply + 1, 1);
        o = call(c.fn, &c.input);
        EXPECT_EQ(o.result, LINK_OTHER_REPLY);
        EXPECT_EQ(o.out, zeros);

        program.replies.erase(c.code); // no reply: the mapping holds the previous request's
        program.reply(c.code == 2 ? 3 : 2, pattern(c.reply, 4));
        o = call(c.fn, &c.input);
        EXPECT_EQ(o.result, LINK_OTHER_REPLY);
        EXPECT_EQ(o.out, zeros);
    }
}

// Without the program the export starts it once and is served by the window that comes up.
TEST(ExportsStart, AnExportStartsTheProgramOnceAndIsServed) {
    Ui ui;
    FakeProgram program;
    program.replies[LINK_CMD_WPT_GET] = pattern(LINK_WPT_REC_SIZE, 1);
    std::atomic<int> launches{0};
    ce::set_launch_hook([&](const ce::Launch &) {
        if (++launches == 1)
            program.create(ui);
        return true;
    });
    std::atomic<bool> done{false};
    Outcome o{};
    std::thread t([&] {
        const Bytes index = u32s({0});
        o = call(&GetWaypoint, &index);
        done = true;
    });
    run_clock_until(done);
    t.join();
    ce::set_launch_hook({});
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.out, pattern(LINK_WPT_REC_SIZE, 1));
    EXPECT_EQ(launches.load(), 1);
}

// Without the program and with no window coming up, the counts hand out 0.
TEST(ExportsStart, ACountWithoutTheProgramIsZero) {
    Ui ui;
    ce::set_launch_hook([](const ce::Launch &) { return true; }); // no window comes up
    std::atomic<bool> done{false};
    Outcome o{};
    std::thread t([&] {
        o = call(&GetTrackCount, nullptr);
        done = true;
    });
    run_clock_until(done);
    t.join();
    ce::set_launch_hook({});
    EXPECT_EQ(o.result, LINK_NO_WINDOW);
    EXPECT_EQ(o.out, Bytes(4, 0));
}

// A refused input starts nothing: without the program, no export with a bad input launches it.
TEST(ExportsStart, ABadInputStartsNothing) {
    Ui ui;
    std::atomic<int> launches{0};
    ce::set_launch_hook([&](const ce::Launch &) {
        ++launches;
        return true;
    });
    for (const auto &c : cases()) {
        if (c.any_input)
            continue;
        SCOPED_TRACE(c.name);
        Bytes shorter = c.input;
        shorter.pop_back();
        const Outcome o = call(c.fn, &shorter);
        EXPECT_EQ(o.result, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(o.has_block);
    }
    ce::set_launch_hook({});
    EXPECT_EQ(launches.load(), 0);
}
