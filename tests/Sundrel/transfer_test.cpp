// The storage locations and the map transfers: a card that stands in for the card driver's NAND
// codes (regions in memory behind a stream driver of the card's name), streams that give short
// reads, fail after a chunk or time out, free space set on the device, and a window in the
// program's place that records what the library asks it to let go of.

#include "Sundrel/Sundrel.h"

#include "support/device/card_slot.h"
#include "support/device/device.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "card/cfcard.h"
#include "holmar.h"

#include "ce/clock.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::WindowParams;
using Bytes = std::vector<std::uint8_t>;

namespace {

// ---- The card: regions in memory --------------------------------------------------------------

struct FakeCard {
    // Held for the whole of each request, because run() calls the exports on a thread of their
    // own.
    std::mutex lock;
    std::map<std::uint8_t, Bytes> regions; // a region's data (erased bytes are 0xFF)
    // Both switches take effect after the call is recorded, so a refused erase or resize still
    // appears in calls.
    bool fail_erase = false;
    bool fail_resize = false;
    std::vector<std::string> calls;
};
// The driver's IOControl is a plain function with no room for a captured card, so it finds its
// card here. CardPort sets and clears the pointer, which allows one port at a time.
FakeCard *g_card = nullptr;

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Answers the region requests from the map. Size and erase requests carry the region number in a
// single byte. Read and resize requests are 8 bytes, with a 32-bit offset or new size at 0 and the
// region at 4. A write has its offset at 0, length at 8, region at 12 and the data from 16 on. A
// request that is refused sets the last error and returns FALSE.
BOOL card_io(DWORD_PTR, DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
             PDWORD returned) {
    FakeCard &c = *g_card;
    std::lock_guard lk(c.lock);
    // Copies the four bytes because nothing promises that the request buffer is aligned for a
    // 32-bit load.
    const auto u32 = [](const BYTE *p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    if (code == IOCTL_CARD_RGN_SIZE_CODE) {
        if (in_size != 1 || out_size != 4)
            return fail(87);
        auto it = c.regions.find(in[0]);
        if (it == c.regions.end())
            return fail(27);
        const auto size = static_cast<std::uint32_t>(it->second.size());
        std::memcpy(out, &size, 4);
        *returned = 4;
        return TRUE;
    }
    if (code == IOCTL_CARD_RGN_READ_CODE) {
        if (in_size != 8 || out_size == 0)
            return fail(87);
        auto it = c.regions.find(in[4]);
        if (it == c.regions.end())
            return fail(27);
        const std::uint32_t at = u32(in);
        // The sum is made in 64 bits so that a large offset cannot wrap past the check: 0xFFFFFFFF
        // plus 2 would be 1 in 32 bits and look as if it lay inside the region.
        if (std::uint64_t{at} + out_size > it->second.size())
            return fail(30);
        std::memcpy(out, it->second.data() + at, out_size);
        *returned = out_size;
        return TRUE;
    }
    if (code == IOCTL_CARD_RGN_ERASE_CODE) {
        c.calls.push_back("erase " + std::to_string(in[0]));
        if (in_size != 1 || c.fail_erase)
            return fail(29);
        auto it = c.regions.find(in[0]);
        if (it == c.regions.end())
            return fail(27);
        // The region keeps its size, so an erased region is one full of 0xFF and not an empty one.
        std::fill(it->second.begin(), it->second.end(), 0xFF);
        return TRUE;
    }
    if (code == IOCTL_CARD_RGN_RESIZE_CODE) {
        c.calls.push_back("resize " + std::to_string(in[4]) + " " + std::to_string(u32(in)));
        if (in_size != 8 || c.fail_resize)
            return fail(29);
        // A region that is not there yet is created, added bytes are 0xFF, and bytes below the new
        // size keep their values. Regions are independent here: no room moves to or from
        // RGN_UNUSED, so a test that resizes others still finds that region at the size it gave
        // it.
        c.regions[in[4]].resize(u32(in), 0xFF);
        return TRUE;
    }
    if (code == IOCTL_CARD_RGN_WRITE_CODE) {
        // The test for 16 comes first because it keeps the subtraction from wrapping and the
        // length field inside the buffer. A chunk of 8192 bytes has to arrive as a request of
        // 8208.
        if (in_size < 16 || in_size - 16 != u32(in + 8))
            return fail(87);
        auto it = c.regions.find(in[12]);
        const std::uint32_t at = u32(in), n = u32(in + 8);
        // A write never enlarges its region, so the library has to resize before it writes.
        if (it == c.regions.end() || std::uint64_t{at} + n > it->second.size())
            return fail(29);
        // Recorded after the checks, unlike erase and resize, so calls lists only the writes that
        // took place.
        c.calls.push_back("write " + std::to_string(at));
        std::memcpy(it->second.data() + at, in + 16, n);
        *returned = n;
        return TRUE;
    }
    return fail(87);
}

// The card's port "COM6:" among the active drivers, as the card driver enters it.
class CardPort {
public:
    // The card is put in place before the device is registered, since a request that reached
    // card_io earlier would go through a null pointer. The port keeps only the address, so the
    // card must outlive it; the tests declare the card first.
    explicit CardPort(FakeCard &card) {
        g_card = &card;
        ce::StreamDriver d;
        d.Open = [](DWORD_PTR dev, DWORD, DWORD) -> DWORD_PTR { return dev; };
        d.Close = [](DWORD_PTR) -> BOOL { return TRUE; };
        d.IOControl = &card_io;
        handle_ = ce::register_device(u"COM", 6, d, 1, {u"", u"MORVEX-cfKez-1"});
    }
    ~CardPort() {
        // The device goes before the pointer is cleared, the reverse of the constructor's order,
        // for the same reason.
        DeregisterDevice(handle_);
        g_card = nullptr;
    }

private:
    HANDLE handle_;
};

// ---- The stream --------------------------------------------------------------------------------

class FakeStream : public IRAPIStream {
public:
    Bytes data;                                         // what the desktop sends
    std::uint32_t max_read = 8192;                      // bytes a read gives at most
    // Compared with the position at which a read starts, so a read that begins below the limit is
    // still given in full. With 8192 and reads of 8192, the first succeeds and the second fails.
    std::uint32_t fail_after = ~0u;                     // reads after this many bytes fail
    // The low 16 bits, 0x5B4, are 1460, the Win32 time-out code that the aborted transfers are
    // expected to return.
    HRESULT failure = static_cast<HRESULT>(0x800705B4); // time-out
    std::function<void(std::uint32_t at)> before_read;  // sees each read's position
    Bytes written;                                      // what the export sent back
    DWORD timeout = 0;
    int released = 0;

    // Gives the smallest of what is asked for, max_read and what is left. Running out of data
    // counts as a failure and not as an end of stream, so a test can cut a transfer short simply
    // by supplying fewer bytes than the request announces.
    HRESULT Read(void *buffer, ULONG bytes, ULONG *read) override {
        *read = 0;
        // Called before any byte is handed over, so the callback sees the state left by the chunks
        // before this one.
        if (before_read)
            before_read(at_);
        if (at_ >= fail_after)
            return failure;
        const auto n = std::min<std::uint32_t>(
            {bytes, max_read, static_cast<std::uint32_t>(data.size()) - at_});
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (n)
            std::memcpy(buffer, data.data() + at_, n);
        at_ += n;
        *read = n;
        return n ? S_OK : failure;
    }
    HRESULT Write(const void *p, ULONG bytes, ULONG *put) override {
        const auto *b = static_cast<const std::uint8_t *>(p);
        written.insert(written.end(), b, b + bytes);
        *put = bytes;
        return S_OK;
    }
    HRESULT SetRapiStat(RAPISTREAMFLAG, DWORD value) override {
        timeout = value;
        return S_OK;
    }
    HRESULT GetRapiStat(RAPISTREAMFLAG, DWORD *value) override {
        *value = timeout;
        return S_OK;
    }
    // Only counts. The streams are local variables of the tests, so nothing may be deleted here,
    // and the tests can check afterwards that the library let go exactly once.
    ULONG Release() override { return static_cast<ULONG>(++released); }

private:
    std::uint32_t at_ = 0;
};

// Each byte depends on its position alone: 1, 8, 15 and so on, modulo 256. As 7 is odd, the
// pattern repeats only after 256 bytes, so data shifted by less than that does not compare equal.
Bytes image(std::uint32_t n) {
    Bytes b(n);
    for (std::uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// A location request in a LocalAlloc block, as the export takes it over.
struct Request {
    BYTE *block;
    DWORD size;
};
// Lays out the map type at 0, the length at 4 and the UTF-16 name from 8 on. LPTR zeroes the
// block, which ends any name shorter than its field. The name is cut to what the size allows: 71
// bytes leave room for (71 - 8) / 2 = 31 characters. The export takes the block over, so every
// call needs a new request.
Request location(std::uint8_t type, std::uint32_t length, std::u16string_view name,
                 DWORD size = LOCATION_REQ_SIZE) {
    auto *b = static_cast<BYTE *>(LocalAlloc(LPTR, size));
    b[0] = type;
    std::memcpy(b + 4, &length, 4);
    std::memcpy(b + 8, name.data(), 2 * std::min<std::size_t>(name.size(), (size - 8) / 2));
    return {b, size};
}

// The program's window: answers every request and records {code, flag}.
struct ProgramWindow {
    // Guards holds, which the window procedure fills and taken() empties.
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> holds;
    explicit ProgramWindow(Ui &ui) {
        ui.call([this] {
            WindowParams p;
            p.title = u"Morvex Kez";
            create_window(p, [this](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
                if (msg != WM_COPYDATA)
                    return std::nullopt;
                const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(l);
                // Stays 0 when the message carries fewer than 4 bytes, so such a request is
                // recorded as well.
                std::uint32_t flag = 0;
                if (cds->cbData >= 4)
                    std::memcpy(&flag, cds->lpData, 4);
                std::lock_guard lk(lock);
                holds.emplace_back(static_cast<std::uint32_t>(cds->dwData), flag);
                // A nonzero result tells the sender of WM_COPYDATA that the message was handled.
                return 1;
            });
        });
    }
    // Empties the record as it hands it over, so the next check sees only the requests made since.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> taken() {
        std::lock_guard lk(lock);
        return std::exchange(holds, {});
    }
};

// Runs an export on another thread, moving the clock until it returns (an aborted transfer
// waits 3 s).
DWORD run(const std::function<DWORD()> &fn) {
    // Set after result is stored, and ends the loop below. The export may block on the simulated
    // clock, which stands still unless this thread moves it; that is why the export cannot simply
    // be called here.
    std::atomic<bool> done{false};
    DWORD result = 0;
    std::thread t([&] {
        result = fn();
        done = true;
    });
    while (!done) {
        // The clock is moved only when something is reported to be waiting on it with a time
        // limit.
        if (ce::clock::wait_for_timed_waiters(1, 20))
            ce::clock::advance(100);
    }
    // Must come before result is read and before the locals go, as the thread refers to both by
    // reference.
    t.join();
    return result;
}

struct Loc {
    // In the lists expected below, kind is 0 for the device's own store, 1 for the card and 2 for
    // a storage card, and type is 0 for the base map and 1 for the detailed maps.
    std::uint8_t kind, type;
    std::uint32_t used, free;
    std::u16string name;
    bool operator==(const Loc &) const = default;
};
// Lets a failed comparison print the records readably. The int casts keep the two bytes from being
// printed as characters, and the name is narrowed one character at a time, which suits the ASCII
// names used here.
std::ostream &operator<<(std::ostream &os, const Loc &l) {
    return os << int(l.kind) << "/" << int(l.type) << " used " << l.used << " free " << l.free
              << " " << std::string(l.name.begin(), l.name.end());
}

// Unpacks the block the export returns: kind at 0, type at 1, used at 4, free at 8 and the name
// from 12 on in each record. The caller owns the block and frees it.
std::vector<Loc> locations() {
    DWORD size = 0;
    BYTE *out = nullptr;
    EXPECT_EQ(GetStorageLocations(0, nullptr, &size, &out, nullptr), 0u);
    std::vector<Loc> list;
    for (DWORD at = 0; at + STORAGE_LOC_REC_SIZE <= size; at += STORAGE_LOC_REC_SIZE) {
        Loc l{out[at], out[at + 1], 0, 0, {}};
        std::memcpy(&l.used, out + at + 4, 4);
        std::memcpy(&l.free, out + at + 8, 4);
        // Bounded by the field as well as by the zero, since a name of 32 characters would leave
        // no room for one.
        for (int i = 0; i < 32; ++i) {
            char16_t c;
            std::memcpy(&c, out + at + 12 + 2 * i, 2);
            if (!c)
                break;
            l.name.push_back(c);
        }
        list.push_back(l);
    }
    LocalFree(out);
    return list;
}

std::string log_text(Ui &ui) {
    return ui.device().read_file(u"\\Morvex\\Sundrel.txt");
}

} // namespace

// The store keeps 512000 bytes; the card's detailed maps get the room of the regions that hold
// no data (the base map's less 512 bytes); a storage card without room or maps is left out.
TEST(StorageLocations, StoreCardAndStorageCards) {
    Ui ui;
    ProgramWindow program(ui);
    ui.device().write_file(u"\\Morvex\\ZORMSUPP.IMG", std::string(3000, 'x'));
    ui.device().add_card("SD Card");
    ui.device().write_file(u"\\SD Card\\Morvex\\ZORMBMAP.IMG", std::string(700, 'b'));
    // Less than the 512000 bytes kept back, so the store and the storage card both show 0 free.
    // The storage card has no detailed maps either, which drops its second record and leaves five.
    ui.device().set_free_space(400000);
    FakeCard card;
    card.regions[RGN_BASE_MAP] = image(100000);
    card.regions[RGN_SUPP_MAP] = image(200000);
    CardPort port(card);
    // No Unused region: the detailed maps have no room while both regions hold data.
    EXPECT_EQ(locations(), (std::vector<Loc>{{0, 0, 0, 0, u"Device"},
                                             {0, 1, 3000, 0, u"Device"},
                                             {1, 0, 100000, 200000, u"cf Kez"},
                                             {1, 1, 200000, 0, u"cf Kez"},
                                             {2, 0, 700, 0, u"\\SD Card"}}));
    // One listing makes two requests, flag 1 and then flag 0, both with code 0.
    EXPECT_EQ(program.taken(),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {0, 0}}));
    ui.device().set_free_space(5000000);
    // Room for the card now comes from here too. The base map may use 50000 + 200000 = 250000
    // bytes, counting the detailed maps' region although it holds data.
    card.regions[RGN_UNUSED] = Bytes(50000, 0xFF);
    // The region keeps its 100000 bytes but now counts as holding no data. The detailed maps may
    // therefore take it, less 512: 50000 + 100000 - 512 = 149488.
    std::fill(card.regions[RGN_BASE_MAP].begin(), card.regions[RGN_BASE_MAP].end(), 0xFF);
    const auto list = locations();
    // Stops the test here if the count is wrong, because the lines below index the list.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].free, 5000000u - 512000u);
    EXPECT_EQ(list[2], (Loc{1, 0, 0, 250000, u"cf Kez"}));
    EXPECT_EQ(list[3], (Loc{1, 1, 200000, 50000 + 100000 - 512, u"cf Kez"}));
    EXPECT_EQ(list[4], (Loc{2, 0, 700, 5000000u - 512000u, u"\\SD Card"}));
    EXPECT_EQ(list[5], (Loc{2, 1, 0, 5000000u - 512000u, u"\\SD Card"}));
}

// Files: the new image is written beside the installed one, its header (the first chunk) last,
// over erased bytes, and takes the installed one's place only when whole; short reads add up;
// an empty image leaves an empty file; the program lets its map files go meanwhile.
TEST(MapTransfer, FileWrittenHeaderLast) {
    Ui ui;
    ProgramWindow program(ui);
    ui.device().write_file(u"\\Morvex\\ZORMSUPP.IMG", "old maps");
    FakeStream s;
    s.data = image(50000);
    s.max_read = 3000;
    // Starts false so that the test also fails if no read ever begins at the position the callback
    // waits for.
    bool header_blank = false;
    std::string installed_meanwhile;
    // Looks at both files from inside the transfer. Reads of 3000 bytes start at 0, 3000 and so on
    // up to 48000, where the last one brings the remaining 2000. The first 3000 bytes are the
    // chunk that is held back.
    s.before_read = [&](std::uint32_t at) {
        if (at == 48000) { // the last read: the new file's start is still erased
            header_blank = ui.device().read_file(u"\\Morvex\\ZORMSUPP.IMG.new").substr(0, 3000) ==
                           std::string(3000, '\xFF');
            installed_meanwhile = ui.device().read_file(u"\\Morvex\\ZORMSUPP.IMG");
        }
    };
    const Request r = location(1, 50000, u"Device");
    EXPECT_EQ(run([&] { return OpenLocationForWrite(r.size, r.block, nullptr, nullptr, &s); }), 0u);
    EXPECT_TRUE(header_blank);
    EXPECT_EQ(installed_meanwhile, "old maps");
    EXPECT_FALSE(std::filesystem::exists(ui.device().host_path(u"\\Morvex\\ZORMSUPP.IMG.new")));
    EXPECT_EQ(s.timeout, TRANSFER_TIMEOUT_MS);
    EXPECT_EQ(s.released, 1);
    const std::string written = ui.device().read_file(u"\\Morvex\\ZORMSUPP.IMG");
    EXPECT_EQ(Bytes(written.begin(), written.end()), s.data);
    // The code is the map type of the request, here 1. Flag 1 comes at the start and flag 0 at the
    // end.
    EXPECT_EQ(program.taken(),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {1, 0}}));

    // This stream would time out on its first read, so a length of 0 has to succeed without
    // needing any data.
    FakeStream empty;
    const Request z = location(0, 0, u"Device");
    EXPECT_EQ(run([&] { return OpenLocationForWrite(z.size, z.block, nullptr, nullptr, &empty); }),
              0u);
    EXPECT_EQ(ui.device().read_file(u"\\Morvex\\ZORMBMAP.IMG"), "");
}

struct Abort {
    const char *what;
    std::uint32_t arrive;     // bytes that arrive before the stream fails
    std::uint64_t free_space; // 0: no limit
    DWORD result;
};

class MapTransferAbort : public ::testing::TestWithParam<Abort> {};

// An interrupted transfer, or one refused for lack of room, leaves the installed maps as they
// were and nothing beside them, reports its failure and logs it.
TEST_P(MapTransferAbort, KeepsTheInstalledMaps) {
    const Abort &a = GetParam();
    Ui ui;
    ProgramWindow program(ui);
    ui.device().write_file(u"\\Morvex\\ZORMSUPP.IMG", "old maps");
    if (a.free_space)
        ui.device().set_free_space(a.free_space);
    FakeStream s; // runs out (a read then fails) after the bytes that arrive
    // Where ~0u bytes arrive the image is complete at 40000, which leaves the lack of room as the
    // only reason to fail. With 39999 the last read finds nothing left and times out.
    s.data = image(std::min(40000u, a.arrive));
    const Request r = location(1, 40000, u"Device");
    EXPECT_EQ(run([&] { return OpenLocationForWrite(r.size, r.block, nullptr, nullptr, &s); }),
              a.result);
    EXPECT_EQ(ui.device().read_file(u"\\Morvex\\ZORMSUPP.IMG"), "old maps");
    EXPECT_FALSE(std::filesystem::exists(ui.device().host_path(u"\\Morvex\\ZORMSUPP.IMG.new")));
    EXPECT_EQ(s.released, 1);
    // Flag 0 has to be the final request on failure too, or the program would be left without its
    // map files.
    EXPECT_EQ(program.taken().back(), (std::pair<std::uint32_t, std::uint32_t>{1, 0}));
    // The progress window must be gone once the export has returned.
    EXPECT_EQ(FindWindowW(nullptr, u"Plexaro transfer"), nullptr);
    if (!a.free_space) {
        EXPECT_NE(log_text(ui).find("Transfer aborted at"), std::string::npos);
    }
}

// 1460 is the stream's time-out passed on. 112 is the Win32 code for a full disk: 20000 bytes are
// free and 40000 are needed.
INSTANTIATE_TEST_SUITE_P(Cases, MapTransferAbort,
                         ::testing::Values(Abort{"after the first chunk", 8192, 0, 1460},
                                           Abort{"at once", 0, 0, 1460},
                                           Abort{"one byte short", 39999, 0, 1460},
                                           Abort{"disk full", ~0u, 20000, 112}),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "one byte short" becomes "one_byte_short".
                             std::string n = info.param.what;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// The card: the base map's region sized and erased, the detailed maps' region given up, the
// header written last; a stream that fails after the first chunk leaves the region erased.
TEST(MapTransfer, CardRegionWrittenHeaderLastOrErased) {
    Ui ui;
    ProgramWindow program(ui);
    FakeCard card;
    card.regions[RGN_BASE_MAP] = image(1000);
    card.regions[RGN_SUPP_MAP] = image(2000);
    card.regions[RGN_UNUSED] = Bytes(100000, 0xFF);
    CardPort port(card);
    FakeStream s;
    s.data = image(20000);
    const Request r = location(0, 20000, u"cf Kez");
    EXPECT_EQ(run([&] { return OpenLocationForWrite(r.size, r.block, nullptr, nullptr, &s); }), 0u);
    EXPECT_EQ(card.regions[RGN_BASE_MAP], s.data);
    // The order matters: the detailed maps' region (10) shrinks to nothing before the base map's
    // (3) grows, and the erase comes before any data. Offset 0 is written twice, the second time
    // after all other chunks, so until then the region does not begin with the new header.
    EXPECT_EQ(card.calls,
              (std::vector<std::string>{"resize 10 0", "resize 3 20000", "erase 3", "write 0",
                                        "write 8192", "write 16384", "write 0"}));
    EXPECT_EQ(program.taken(),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {0, 0}}));

    FakeStream failing;
    failing.data = image(20000);
    // The first chunk is delivered and the next read, at 8192, fails. That is the position the log
    // line reports.
    failing.fail_after = 8192;
    const Request f = location(0, 20000, u"cf Kez");
    EXPECT_EQ(
        run([&] { return OpenLocationForWrite(f.size, f.block, nullptr, nullptr, &failing); }),
        1460u);
    // The region keeps the size it was given for the new image, but neither the old data nor the
    // chunk that arrived remains.
    EXPECT_EQ(card.regions[RGN_BASE_MAP], Bytes(20000, 0xFF));
    EXPECT_NE(log_text(ui).find("Transfer aborted at 8192 of 20000"), std::string::npos);

    // The card answers 29, and the export is expected to report a general failure, 31, in its
    // place.
    card.fail_resize = true;
    FakeStream any;
    const Request g = location(1, 500, u"cf Kez");
    EXPECT_EQ(run([&] { return OpenLocationForWrite(g.size, g.block, nullptr, nullptr, &any); }),
              31u);
    // The detailed maps' region was given up for the base map above.
    EXPECT_NE(log_text(ui).find("Region resize from 0 to 500 and 100000 unused failed"),
              std::string::npos);
}

// Reading back: the same bytes from a file and from the card, in chunks the stream takes.
TEST(MapTransfer, ReadReturnsTheSameBytes) {
    Ui ui;
    ProgramWindow program(ui);
    const Bytes img = image(30000);
    ui.device().write_file(u"\\Morvex\\ZORMBMAP.IMG", std::string(img.begin(), img.end()));
    FakeCard card;
    card.regions[RGN_SUPP_MAP] = img;
    CardPort port(card);
    for (const char16_t *name : {u"Device", u"cf Kez"}) {
        FakeStream s;
        // Picks the base map for the store and the detailed maps for the card, the only place
        // where each of them has an image in this test.
        const Request r = location(name[0] == u'D' ? 0 : 1, 30000, name);
        EXPECT_EQ(OpenLocationForRead(r.size, r.block, nullptr, nullptr, &s), 0u);
        EXPECT_EQ(s.written, img);
        EXPECT_EQ(s.released, 1);
    }
    // Asking for more than the file holds ends at its end.
    FakeStream s;
    // 90000 bytes are asked for and 30000 are there. The result is still 0, so the caller learns
    // the true length only from what the stream received.
    const Request r = location(0, 90000, u"Device");
    EXPECT_EQ(OpenLocationForRead(r.size, r.block, nullptr, nullptr, &s), 0u);
    EXPECT_EQ(s.written, img);
}

struct Refusal {
    const char *what;
    std::function<DWORD(Ui &)> call;
    DWORD result;
};

class LocationRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LocationRefusal, Refused) {
    Ui ui;
    ProgramWindow program(ui);
    ui.device().write_file(u"\\Morvex\\ZORMBMAP.IMG", "maps");
    FakeCard card;
    card.regions[RGN_BASE_MAP] = image(100);
    card.regions[RGN_SUPP_MAP] = image(100);
    CardPort port(card);
    EXPECT_EQ(GetParam().call(ui), GetParam().result);
    // Whatever the call was, a refusal must leave both the stored file and the card's region as
    // they were.
    EXPECT_EQ(ui.device().read_file(u"\\Morvex\\ZORMBMAP.IMG"), "maps");
    EXPECT_EQ(card.regions[RGN_BASE_MAP], image(100));
}

// The stream need only live until the export returns, and the request's block belongs to the
// export from the call on.
DWORD write_with(const Request &r) {
    FakeStream s;
    return OpenLocationForWrite(r.size, r.block, nullptr, nullptr, &s);
}
DWORD read_with(const Request &r) {
    FakeStream s;
    return OpenLocationForRead(r.size, r.block, nullptr, nullptr, &s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocationRefusal,
    ::testing::Values(Refusal{"erase of 71 bytes",
                              [](Ui &) {
                                  // The name still fits in 71 bytes, so the size is the only thing
                                  // wrong with this request.
                                  const Request r = location(0, 0, u"Device", 71);
                                  return EraseLocation(r.size, r.block, nullptr, nullptr, nullptr);
                              },
                              87},
                      Refusal{"erase of map type 2 on the card",
                              [](Ui &) {
                                  const Request r = location(2, 0, u"cf Kez");
                                  return EraseLocation(r.size, r.block, nullptr, nullptr, nullptr);
                              },
                              87},
                      Refusal{"erase of map type 2 in the store",
                              [](Ui &) {
                                  const Request r = location(2, 0, u"Device");
                                  return EraseLocation(r.size, r.block, nullptr, nullptr, nullptr);
                              },
                              87},
                      Refusal{"a name that does not end within 32 characters",
                              [](Ui &) {
                                  // Fills the name field completely, leaving no zero to end it.
                                  const Request r = location(0, 0, std::u16string(32, u'D'));
                                  return EraseLocation(r.size, r.block, nullptr, nullptr, nullptr);
                              },
                              87},
                      Refusal{"a folder that is no storage card",
                              [](Ui &) {
                                  // Starts with a backslash as a storage card's name does, but
                                  // names a folder that is not one.
                                  const Request r = location(0, 4, u"\\Morvex\\..");
                                  return write_with(r);
                              },
                              87},
                      Refusal{"write without a stream",
                              [](Ui &) {
                                  // The request itself is valid, so 13 is owed to the null stream
                                  // alone, where a bad request gives 87.
                                  const Request r = location(0, 4, u"Device");
                                  return OpenLocationForWrite(r.size, r.block, nullptr, nullptr,
                                                              nullptr);
                              },
                              13},
                      Refusal{"read without a stream",
                              [](Ui &) {
                                  const Request r = location(0, 4, u"Device");
                                  return OpenLocationForRead(r.size, r.block, nullptr, nullptr,
                                                             nullptr);
                              },
                              13},
                      Refusal{"read of map type 5 from the card",
                              [](Ui &) { return read_with(location(5, 4, u"cf Kez")); }, 87},
                      Refusal{"map products of map type 0",
                              [](Ui &) {
                                  const Request r = location(0, 0, u"Device");
                                  DWORD n = 0;
                                  BYTE *out = nullptr;
                                  return GetLocationMPS(r.size, r.block, &n, &out, nullptr);
                              },
                              87}),
    [](const auto &info) {
        std::string n = info.param.what;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(MapTransfer, EraseAndVersion) {
    Ui ui;
    ProgramWindow program(ui);
    ui.device().write_file(u"\\Morvex\\ZORMBMAP.IMG", "maps");
    FakeCard card;
    card.regions[RGN_SUPP_MAP] = image(100);
    CardPort port(card);
    Request r = location(0, 0, u"Device");
    EXPECT_EQ(EraseLocation(r.size, r.block, nullptr, nullptr, nullptr), 0u);
    // In the store an erase removes the file, while on the card, as checked below, the region
    // stays at its size and is filled with 0xFF.
    EXPECT_EQ(GetFileAttributesW(u"\\Morvex\\ZORMBMAP.IMG"), INVALID_FILE_ATTRIBUTES);
    r = location(0, 0, u"Device"); // already gone: still done
    EXPECT_EQ(EraseLocation(r.size, r.block, nullptr, nullptr, nullptr), 0u);
    r = location(1, 0, u"cf Kez");
    EXPECT_EQ(EraseLocation(r.size, r.block, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(card.regions[RGN_SUPP_MAP], Bytes(100, 0xFF));
    card.fail_erase = true;
    r = location(1, 0, u"cf Kez");
    // The card's own code, 29, is again replaced by 31, and the failure is logged.
    EXPECT_EQ(EraseLocation(r.size, r.block, nullptr, nullptr, nullptr), 31u);
    EXPECT_NE(log_text(ui).find("Region erase failed"), std::string::npos);

    DWORD size = 0;
    BYTE *out = nullptr;
    // The version comes back as a 4-byte block that the caller frees.
    EXPECT_EQ(GetSundrelVersion(0, nullptr, &size, &out, nullptr), 0u);
    ASSERT_EQ(size, 4u);
    std::uint32_t v = 0;
    std::memcpy(&v, out, 4);
    EXPECT_EQ(v, 100u);
    LocalFree(out);
}

// The card through its real driver and the flash model: the regions listed with their sizes, an
// image written to the detailed maps and read back the same, the header last, and an erase.
TEST(MapTransfer, CardThroughItsDriver) {
    Ui ui;
    holmar_register_library();
    tessel::test::write_card_key();
    ce::card::set_nand(ce::card::NandChip::make(0x73));
    ASSERT_EQ(tessel::test::insert_card(), u"COM1:");
    // Carries the result out of the wrapped call, which returns nothing itself. Every library call
    // in this test goes through it, the listing included.
    const auto on_clock = [](const std::function<DWORD()> &fn) {
        DWORD r = 0;
        tessel::test::run_on_clock([&] { r = fn(); });
        return r;
    };
    std::vector<Loc> list;
    on_clock([&] {
        list = locations();
        return 0;
    });
    // Two records for the store and two for the card, as no storage card is present here.
    ASSERT_EQ(list.size(), 4u);
    // A fresh chip: Base Map one block, Supp Map the rest, neither holding data.
    EXPECT_EQ(list[2].name, u"cf Kez");
    EXPECT_EQ(list[2].used, 0u);
    const std::uint32_t room = list[3].free;
    EXPECT_GT(room, 1000000u);

    FakeStream in;
    in.data = image(100000);
    Request r = location(1, 100000, u"cf Kez");
    EXPECT_EQ(
        on_clock([&] { return OpenLocationForWrite(r.size, r.block, nullptr, nullptr, &in); }), 0u);
    on_clock([&] {
        list = locations();
        return 0;
    });
    // The region grows in whole flash blocks.
    EXPECT_GE(list[3].used, 100000u);
    // The used size is that of the region and not of the image, so it may exceed 100000 by less
    // than one block of 16384: seven such blocks make 114688.
    EXPECT_LT(list[3].used, 100000u + 16384u);
    FakeStream out;
    r = location(1, 100000, u"cf Kez");
    EXPECT_EQ(
        on_clock([&] { return OpenLocationForRead(r.size, r.block, nullptr, nullptr, &out); }), 0u);
    EXPECT_EQ(out.written, in.data);

    r = location(1, 0, u"cf Kez");
    EXPECT_EQ(on_clock([&] { return EraseLocation(r.size, r.block, nullptr, nullptr, nullptr); }),
              0u);
    FakeStream erased;
    // The erased region can still be read, and gives 0xFF throughout.
    r = location(1, 1024, u"cf Kez");
    EXPECT_EQ(
        on_clock([&] { return OpenLocationForRead(r.size, r.block, nullptr, nullptr, &erased); }),
        0u);
    EXPECT_EQ(erased.written, Bytes(1024, 0xFF));
    tessel::test::remove_card();
    // The chip is set globally, so it is taken away again, after the card that uses it, to keep it
    // out of later tests.
    ce::card::set_nand(nullptr);
}
