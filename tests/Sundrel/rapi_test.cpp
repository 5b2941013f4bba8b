// The RAPI calls between the desktop and the device: the library's exports called in the device's
// server program (RAPIHOST_PATH) in both forms, a map written and read back through the stream, a
// desktop that goes away in the middle of a transfer; and the server's side in this process on a
// socket pair, fed frames by hand: bad calls, a stream that ends, fails or times out.

#include "Sundrel/CDP/CDP_intf.h"
#include "Sundrel/Sundrel.h"

#include "support/device/card_slot.h"
#include "support/device/device.h"
#include "support/wait_until.h"

#include "card/folder.h"
#include "card/host.h"
#include "card/nand.h"
#include "ce/clock.h"
#include "ce/library.h"
#include "ce/memory.h"
#include "ce/registry.h"
#include "gwe/window.h"
#include "rapi/rapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

using tessel::test::Device;
using tessel::test::wait_until;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes location_req(std::u16string_view name, std::uint8_t type, std::uint32_t length) {
    Bytes r(LOCATION_REQ_SIZE, 0);
    r[0] = type;
    std::memcpy(&r[4], &length, 4);
    std::memcpy(&r[8], name.data(), 2 * name.size());
    return r;
}

Bytes random_bytes(std::size_t n) {
    std::mt19937 gen(7);
    Bytes b(n);
    for (auto &v : b)
        v = static_cast<std::uint8_t>(gen());
    return b;
}

std::string file_of(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RapiCalls : public ::testing::Test {
protected:
    RapiCalls() {
        // What the server starts stays off the screen and silent.
        setenv("TESSEL_DISPLAY", "headless", 1);
        setenv("TESSEL_AUDIO", "none", 1);
        rapi::set_device(device.folder().string(), RAPIHOST_PATH);
    }

    std::filesystem::path supp_file() const { return device.host_path(u"\\Morvex\\ZORMSUPP.IMG"); }
    // A call of an export in the stream form; null when it failed.
    static IRAPIStream *open_stream(const char16_t *function, Bytes &req) {
        IRAPIStream *stream = nullptr;
        return CeRapiInvoke(u"Sundrel.dll", function, LOCATION_REQ_SIZE, req.data(), nullptr,
                            nullptr, &stream, 0) == 0
                   ? stream
                   : nullptr;
    }

    // The store's map products through GetLocationMPS, a request that may start the program: the
    // call's result, the reply's size in *size.
    static int ask_products(DWORD *size) {
        auto req = location_req(link_device_name(), 1, 0);
        BYTE *out = nullptr;
        *size = 1;
        return CeRapiInvoke(u"Sundrel.dll", u"GetLocationMPS", LOCATION_REQ_SIZE, req.data(), size,
                            &out, nullptr, 0);
    }
    // The program's main window on the device, null when it does not run.
    static HWND running_program() {
        HWND w = nullptr;
        EnumWindows(&link_find_app_wnd, reinterpret_cast<LPARAM>(&w));
        return w;
    }

    // Writes the image through OpenLocationForWrite's stream in pieces of `piece` bytes: the
    // call's result (0xFFFFFFFF when the call did not start).
    static DWORD put_through_stream(Bytes &req, const Bytes &image, std::size_t piece) {
        IRAPIStream *stream = open_stream(u"OpenLocationForWrite", req);
        if (!stream)
            return 0xFFFFFFFF;
        for (std::size_t at = 0; at < image.size(); at += piece) {
            ULONG put = 0;
            const auto n = static_cast<ULONG>(std::min(piece, image.size() - at));
            if (stream->Write(image.data() + at, n, &put) != 0)
                break;
            EXPECT_EQ(put, n);
        }
        return rapi::stream_end(stream);
    }
    // What OpenLocationForRead's stream gives (at most `most` bytes), and the call's result.
    static Bytes read_through_stream(Bytes &req, std::size_t most, DWORD *result) {
        *result = 0xFFFFFFFF;
        IRAPIStream *stream = open_stream(u"OpenLocationForRead", req);
        if (!stream)
            return {};
        Bytes back(most);
        std::size_t got_all = 0;
        for (;;) {
            ULONG got = 0;
            const auto want = static_cast<ULONG>(std::min<std::size_t>(4096, most - got_all));
            if (want == 0 || stream->Read(back.data() + got_all, want, &got) != 0 || got == 0)
                break;
            got_all += got;
        }
        *result = rapi::stream_end(stream);
        back.resize(got_all);
        return back;
    }

    Device device;
};

TEST_F(RapiCalls, BlockCallsReachTheDevicesExports) {
    DWORD size = 0;
    BYTE *out = nullptr;
    ASSERT_EQ(
        CeRapiInvoke(u"Sundrel.dll", u"GetSundrelVersion", 0, nullptr, &size, &out, nullptr, 0), 0);
    ASSERT_EQ(size, 4u);
    std::uint32_t version = 0;
    std::memcpy(&version, out, 4);
    EXPECT_EQ(version, 100u);
    LocalFree(out);

    EXPECT_EQ(CeRapiInvoke(u"Sundrel.dll", u"NoSuchExport", 0, nullptr, &size, &out, nullptr, 0),
              127);
    EXPECT_EQ(
        CeRapiInvoke(u"Nowhere.dll", u"GetSundrelVersion", 0, nullptr, &size, &out, nullptr, 0),
        126);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(out, nullptr);
    rapi::set_device(device.folder().string(), "/nonexistent/rapihost");
    EXPECT_EQ(
        CeRapiInvoke(u"Sundrel.dll", u"GetSundrelVersion", 0, nullptr, &size, &out, nullptr, 0),
        HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(RapiCalls, AMapWrittenThroughTheStreamReadsBackTheSameAndErases) {
    const Bytes image = random_bytes(50000);
    auto req = location_req(link_device_name(), 1, static_cast<std::uint32_t>(image.size()));
    EXPECT_EQ(put_through_stream(req, image, 7000), 0u);
    EXPECT_EQ(file_of(supp_file()), std::string(image.begin(), image.end()));

    DWORD read = 0;
    EXPECT_EQ(read_through_stream(req, image.size() + 10, &read), image);
    EXPECT_EQ(read, 0u);

    EXPECT_EQ(CeRapiInvoke(u"Sundrel.dll", u"EraseLocation", LOCATION_REQ_SIZE, req.data(), nullptr,
                           nullptr, nullptr, 0),
              0);
    EXPECT_FALSE(std::filesystem::exists(supp_file()));
}

TEST_F(RapiCalls, ADesktopGoneInTheMiddleOfATransferKeepsTheInstalledMaps) {
    device.write_file(u"\\Morvex\\ZORMSUPP.IMG", "installed maps");
    const Bytes image = random_bytes(50000);
    auto req = location_req(link_device_name(), 1, static_cast<std::uint32_t>(image.size()));
    IRAPIStream *stream = open_stream(u"OpenLocationForWrite", req);
    ASSERT_NE(stream, nullptr);
    ULONG put = 0;
    ASSERT_EQ(stream->Write(image.data(), 20000, &put), 0);
    stream->Release(); // the desktop's end of the connection closes without ending the call
    const auto log = device.host_path(u"\\Morvex\\Sundrel.txt");
    EXPECT_TRUE(wait_until([&] {
        return file_of(log).find("Transfer aborted at 20000 of 50000") != std::string::npos &&
               !std::filesystem::exists(supp_file().string() + ".new");
    })) << file_of(log);
    EXPECT_EQ(file_of(supp_file()), "installed maps");
}

// A request that may start the program starts it once when it is not running, and is served:
// here the map products of the store (none: the device folder was made before the program's
// first start, so it carries no maps).
TEST_F(RapiCalls, ARequestThatMayStartTheProgramStartsItOnce) {
    DWORD size = 1;
    EXPECT_EQ(ask_products(&size), 0);
    EXPECT_EQ(size, 0u);
    const HWND program = running_program();
    ASSERT_NE(program, nullptr) << "started and still running";
    // A second request finds it running.
    EXPECT_EQ(ask_products(&size), 0);
    int programs = 0;
    for (const auto &e : std::filesystem::directory_iterator(device.folder() / "run" / "gwe"))
        if (e.path().extension() == ".info" && file_of(e.path()).ends_with("/tessel\n"))
            ++programs;
    EXPECT_EQ(programs, 1);
    PostMessageW(program, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([] { return running_program() == nullptr; }));
}

// The card in the device folder while the program runs, as with `make run CARD=1`: a map written
// from the desktop into the card's detailed maps reaches the card while the program has let it
// go, reads back the same, and the program runs on with the card back.
TEST_F(RapiCalls, AMapWrittenToTheCardWhileTheProgramRuns) {
    // The driver's key as an installed device has it: the first process that takes the card up
    // (the RAPI host, before it starts the program, which writes the key too) finds its driver.
    tessel::test::write_card_key();
    std::string error;
    ASSERT_TRUE(ce::card::NandChip::new_file(0x73, ce::card::folder_nand_file(), {}, &error))
        << error;
    ce::card::FolderCard card;
    card.inserted = true;
    card.chip = 0x73;
    ASSERT_TRUE(ce::card::write_folder_card(card, &error)) << error;

    // The program, started by a request that may start it, comes to hold the card.
    DWORD size = 1;
    ASSERT_EQ(ask_products(&size), 0);
    ASSERT_NE(running_program(), nullptr);
    ASSERT_TRUE(wait_until([] { return ce::card::host_hello().has_value(); }));

    const Bytes image = random_bytes(100000);
    auto req = location_req(u"cf Kez", 1, static_cast<std::uint32_t>(image.size()));
    EXPECT_EQ(put_through_stream(req, image, 16384), 0u)
        << file_of(device.host_path(u"\\Morvex\\Sundrel.txt"));
    DWORD read = 0;
    EXPECT_EQ(read_through_stream(req, image.size() + 10, &read), image)
        << "the region's first bytes are the image";
    EXPECT_EQ(read, 0u);

    const HWND running = running_program();
    ASSERT_NE(running, nullptr) << "the program runs on";
    PostMessageW(running, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([] { return running_program() == nullptr; }));
}

// A load of the library into a process makes its application object, which sets the language;
// a load while one is held makes none.
TEST(SundrelLibrary, ALoadSetsTheTextLanguage) {
    Device device;
    sundrel_register_library();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvex\\cfKez", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const auto set_language = [&](DWORD value) {
        RegSetValueExW(key, u"Language", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
    };
    set_language(3);
    link_set_table_language(0);
    HMODULE first = LoadLibraryW(u"Sundrel.dll");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(link_table_language(), 3u);
    EXPECT_NE(GetProcAddressW(first, u"OpenLocationForWrite"), nullptr);

    set_language(1);
    HMODULE second = LoadLibraryW(u"Sundrel.dll");
    EXPECT_EQ(link_table_language(), 3u) << "already loaded";
    FreeLibrary(second);
    FreeLibrary(first);
    HMODULE again = LoadLibraryW(u"Sundrel.dll");
    EXPECT_EQ(link_table_language(), 1u);
    FreeLibrary(again);
    RegCloseKey(key);
}

// ---- The server's side in this process ---------------------------------------------------------

// What the test export saw of its stream.
struct Seen {
    std::vector<HRESULT> results;
    Bytes bytes;
    Bytes input;
};
Seen *g_seen = nullptr;

// Reads its stream until a read fails, then writes "done" back; its result is 42.
DWORD reading_export(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream) {
    g_seen->input.assign(in, in + in_size);
    LocalFree(in);
    if (stream) {
        stream->SetRapiStat(STREAM_TIMEOUT_READ, 30000);
        for (;;) {
            BYTE b[3];
            ULONG got = 0;
            const HRESULT hr = stream->Read(b, sizeof b, &got);
            g_seen->results.push_back(hr);
            if (hr != 0)
                break;
            g_seen->bytes.insert(g_seen->bytes.end(), b, b + got);
        }
        stream->Write("done", 4, nullptr);
        stream->Release();
    }
    *out = static_cast<BYTE *>(LocalAlloc(LMEM_FIXED, 2));
    (*out)[0] = 'o';
    (*out)[1] = 'k';
    *out_size = 2;
    return 42;
}

void put_u32(Bytes &b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A frame: u8 kind (1 call, 2 data, 3 end, 4 result), 3 bytes 0, u32 length, payload.
Bytes frame(std::uint8_t kind, const Bytes &payload) {
    Bytes f = {kind, 0, 0, 0};
    put_u32(f, static_cast<std::uint32_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A call's payload: u16 count and UTF-16 library name, the same for the export, u8 1 for the
// stream form, then the input.
Bytes call(std::u16string_view library, std::u16string_view function, bool stream,
           const Bytes &input) {
    Bytes b;
    for (auto name : {library, function}) {
        b.push_back(static_cast<std::uint8_t>(name.size()));
        b.push_back(0);
        for (char16_t c : name) {
            b.push_back(static_cast<std::uint8_t>(c));
            b.push_back(static_cast<std::uint8_t>(c >> 8));
        }
    }
    b.push_back(stream ? 1 : 0);
    b.insert(b.end(), input.begin(), input.end());
    return b;
}

class RapiServer : public ::testing::Test {
protected:
    RapiServer() {
        g_seen = &seen;
        ce::register_library_entry(u"rapitest.dll", "Reading", 0,
                                   reinterpret_cast<FARPROC>(&reading_export));
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        desktop = sv[0];
        device_end = sv[1];
    }
    ~RapiServer() override {
        if (server.joinable())
            server.join();
        ::close(desktop);
        ::close(device_end);
        g_seen = nullptr;
    }

    void serve() {
        server = std::thread([this] { result = rapi::serve(device_end); });
    }
    void send(const Bytes &b) {
        ASSERT_EQ(::write(desktop, b.data(), b.size()), ssize_t(b.size()));
    }
    // Everything the server sent until it ended its side.
    Bytes received() {
        server.join();
        Bytes all;
        std::uint8_t buf[256];
        ssize_t n;
        while ((n = ::read(desktop, buf, sizeof buf)) > 0)
            all.insert(all.end(), buf, buf + n);
        return all;
    }

    Device device;
    Seen seen;
    int desktop = -1, device_end = -1;
    std::thread server;
    DWORD result = 0;
};

TEST_F(RapiServer, AStreamEndedByTheDesktopGivesItsBytesThenFails) {
    send(frame(1, call(u"RAPITEST", u"Reading", true, {9, 8})));
    send(frame(2, {1, 2, 3, 4, 5}));
    send(frame(3, {}));
    serve();
    const Bytes back = received();
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(seen.input, (Bytes{9, 8}));
    EXPECT_EQ(seen.bytes, (Bytes{1, 2, 3, 4, 5}));
    ASSERT_EQ(seen.results.size(), 3u) << "3 bytes, 2 bytes, then the end";
    EXPECT_EQ(seen.results.back(), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    Bytes result_payload;
    put_u32(result_payload, 42);
    result_payload.push_back('o');
    result_payload.push_back('k');
    Bytes expected = frame(2, {'d', 'o', 'n', 'e'});
    const Bytes r = frame(4, result_payload);
    expected.insert(expected.end(), r.begin(), r.end());
    EXPECT_EQ(back, expected);
}

TEST_F(RapiServer, AStreamReadTimesOutOnThePlatformClock) {
    send(frame(1, call(u"rapitest.dll", u"Reading", true, {})));
    serve();
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    ce::clock::advance(29999);
    EXPECT_TRUE(seen.results.empty()) << "still waiting";
    ce::clock::advance(1);
    received();
    ASSERT_EQ(seen.results.size(), 1u);
    EXPECT_EQ(seen.results[0], HRESULT_FROM_WIN32(ERROR_TIMEOUT));
}

TEST_F(RapiServer, ABadFrameEndsTheStreamAndABadCallRunsNothing) {
    // A data frame with padding set: the stream ends there, the bytes before it count.
    send(frame(1, call(u"rapitest.dll", u"Reading", true, {})));
    send(frame(2, {7}));
    send({2, 1, 0, 0, 1, 0, 0, 0, 6});
    serve();
    received();
    EXPECT_EQ(seen.bytes, (Bytes{7}));
    EXPECT_EQ(seen.results.back(), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
}

TEST(RapiServerCalls, CallsThatCannotBeReadRunNothing) {
    Device device;
    Seen seen;
    g_seen = &seen;
    ce::register_library_entry(u"rapitest.dll", "Reading", 0,
                               reinterpret_cast<FARPROC>(&reading_export));
    Bytes odd_form = call(u"rapitest.dll", u"Reading", false, {});
    odd_form.back() = 2; // neither the block (0) nor the stream form (1)
    const std::vector<Bytes> bad = {
        {},                                   // nothing
        {1, 0, 0, 0, 3, 0, 0, 0, 1, 2},       // cut short
        frame(2, {1, 2, 3}),                  // data before any call
        frame(1, {5, 0, 'a', 0}),             // a name past the frame
        frame(1, {0, 0, 0, 0, 0}),            // empty names
        frame(1, odd_form),                   // an unknown form
        {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, // a call over its limit
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        if (!bad[i].empty()) {
            ASSERT_EQ(::write(sv[0], bad[i].data(), bad[i].size()), ssize_t(bad[i].size()));
        }
        ::shutdown(sv[0], SHUT_WR);
        EXPECT_EQ(rapi::serve(sv[1]), ERROR_INVALID_DATA);
        ::close(sv[0]);
        ::close(sv[1]);
    }
    EXPECT_TRUE(seen.input.empty() && seen.results.empty()) << "the export never ran";
    g_seen = nullptr;
}

} // namespace
