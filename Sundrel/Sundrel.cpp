// The exports. Every input block is outside input: its size is checked, the location's name is
// read inside its 32 characters and must be one that GetStorageLocations reports, and a transfer
// writes the image's first chunk (its header) last, so that an interrupted one never leaves an
// image that looks whole.

#include "Sundrel.h"

#include "StatusWindow.h"
#include "Sundrel/CDP/CDP_intf.h"
#include "export_block.h"

#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/library.h"
#include "ce/memory.h"

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr DWORD kVersion = 100;
// Stands for a write that came up short without an error of its own, and is compared with the
// error of SetEndOfFile to tell a full disk from other failures.
constexpr DWORD kNoDiskSpace = 112;
constexpr DWORD kInvalidData = 13; // no stream

// Gives the stream back on every path.
struct StreamHold {
    IRAPIStream *stream;
    ~StreamHold() {
        if (stream)
            stream->Release();
    }
};

// A stream's failure as a Win32 error number.
DWORD stream_error(HRESULT hr) {
    // The low 16 bits of an HRESULT hold its error code: 0x80070070 gives 0x70, or 112. A failure
    // whose code is 0 becomes ERROR_TIMEOUT, since returning 0 would read as success.
    const DWORD code = static_cast<DWORD>(hr) & 0xFFFF;
    return code ? code : ERROR_TIMEOUT;
}

std::uint64_t file_size(const std::u16string &path) {
    // Access 0 asks for the file's attributes without reading or writing it. A file that is
    // missing or cannot be opened counts as size 0, so callers need no separate existence check.
    HANDLE f = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    DWORD high = 0;
    const DWORD low = GetFileSize(f, &high);
    CloseHandle(f);
    return low == INVALID_FILE_SIZE ? 0 : (std::uint64_t{high} << 32) | low;
}

// The location records hold 32-bit sizes, so a 6 GB amount is reported as 4294967295 instead of
// wrapping round to about 2 GB.
std::uint32_t clamp32(std::uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

std::uint32_t less_reserve(std::uint64_t free) {
    // The comparison comes before the subtraction because the amounts are unsigned: with less free
    // than LOC_RESERVE the difference would wrap to a huge number.
    return free <= LOC_RESERVE ? 0 : clamp32(free - LOC_RESERVE);
}

struct Location {
    // type is 0 for the base map and 1 for the detailed maps, the same numbering that region_of
    // and the requests use. Sizes are in bytes.
    std::uint8_t kind, type;
    std::uint32_t used, free;
    std::u16string name;
};

void put_record(std::vector<std::uint8_t> &out, const Location &l) {
    // The record starts zeroed, so bytes 2 and 3 and whatever follows the name stay 0. The name is
    // cut at 31 characters, because parse_request refuses a name that has no terminator within its
    // 32.
    std::uint8_t r[STORAGE_LOC_REC_SIZE] = {};
    r[0] = l.kind;
    r[1] = l.type;
    std::memcpy(r + 4, &l.used, 4);
    std::memcpy(r + 8, &l.free, 4);
    std::memcpy(r + 12, l.name.data(), 2 * std::min<std::size_t>(l.name.size(), 31));
    out.insert(out.end(), r, r + STORAGE_LOC_REC_SIZE);
}

// The storage cards' folder names.
std::vector<std::u16string> storage_cards() {
    std::vector<std::u16string> cards;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFlashCard(&data);
    if (find == INVALID_HANDLE_VALUE)
        return cards;
    // The first find call has already filled data, so the name is taken before asking for the next
    // one. Names come without a leading backslash; GetStorageLocations adds it and parse_request
    // skips it.
    do
        cards.emplace_back(data.cFileName);
    while (FindNextFlashCard(find, &data));
    FindClose(find);
    return cards;
}

// Region control codes.
bool rgn_size(HANDLE card, std::uint8_t region, std::uint32_t *size) {
    DWORD got = 0;
    *size = 0;
    // The size was zeroed beforehand because several callers ignore the result and go on to use
    // the number; a failed request that writes nothing then counts as an empty region.
    return DeviceIoControl(card, IOCTL_CARD_RGN_SIZE_CODE, &region, 1, size, 4, &got, nullptr);
}
bool rgn_erase(HANDLE card, std::uint8_t region) {
    DWORD got = 0;
    return DeviceIoControl(card, IOCTL_CARD_RGN_ERASE_CODE, &region, 1, nullptr, 0, &got, nullptr);
}
bool rgn_resize(HANDLE card, std::uint8_t region, std::uint32_t size) {
    // The control input is a u32 size followed by the region number and three zero bytes. rgn_read
    // uses the same layout with an offset in place of the size.
    std::uint8_t in[8] = {};
    std::memcpy(in, &size, 4);
    in[4] = region;
    DWORD got = 0;
    return DeviceIoControl(card, IOCTL_CARD_RGN_RESIZE_CODE, in, 8, nullptr, 0, &got, nullptr);
}
bool rgn_read(HANDLE card, std::uint8_t region, std::uint32_t offset, void *buffer,
              std::uint32_t n) {
    std::uint8_t in[8] = {};
    std::memcpy(in, &offset, 4);
    in[4] = region;
    DWORD got = 0;
    // A short read counts as a failure, so after success the whole of buffer is valid and the
    // caller can take n as the count.
    return DeviceIoControl(card, IOCTL_CARD_RGN_READ_CODE, in, 8, buffer, n, &got, nullptr) &&
           got == n;
}
bool rgn_write(HANDLE card, std::uint8_t region, std::uint32_t offset, const void *data,
               std::uint32_t n) {
    // The header takes 16 bytes: offset at 0, four zero bytes, count at 8, region at 12 and three
    // zero bytes. The data follows it in one block, so a write of 4096 bytes sends 4112. Although
    // there is no output buffer, the driver's returned count must equal n for the write to
    // succeed.
    std::vector<std::uint8_t> in(16 + n, 0);
    std::memcpy(&in[0], &offset, 4);
    std::memcpy(&in[8], &n, 4);
    in[12] = region;
    std::memcpy(&in[16], data, n);
    DWORD got = 0;
    return DeviceIoControl(card, IOCTL_CARD_RGN_WRITE_CODE, in.data(),
                           static_cast<DWORD>(in.size()), nullptr, 0, &got, nullptr) &&
           got == n;
}

// A location request: {u8 map type, 3 bytes, u32 length, 32 wide characters of name}.
struct LocationReq {
    std::uint8_t type = 0;
    std::uint32_t length = 0;
    std::u16string name;
    // Set when the name is LOC_CARD_NAME, meaning the data lives in regions of the raw card and
    // not in a map file. The exports choose between their two paths by this flag.
    bool card = false;
};

// The request's name must end within its 32 characters and name a location that
// GetStorageLocations reports.
std::optional<LocationReq> parse_request(const BYTE *in) {
    LocationReq r;
    // The caller must have checked that the block holds a full request. The type is copied without
    // a range check, so each user of the result has to refuse types it cannot handle before
    // calling region_of or building a path.
    r.type = in[0];
    std::memcpy(&r.length, in + 4, 4);
    bool ended = false;
    for (std::uint32_t i = 0; i < LOCATION_NAME_CHARS; ++i) {
        char16_t c;
        // Copied bytewise, since the input block need not be aligned for 16-bit access.
        std::memcpy(&c, in + 8 + 2 * i, 2);
        if (c == 0) {
            ended = true;
            break;
        }
        r.name.push_back(c);
    }
    // Reaching 32 characters without a zero is refused here, so an accepted name has at most 31.
    // GetLocationMPS counts on that when it writes a name back into the request.
    if (!ended) {
        link_log("Location name without an end");
        return std::nullopt;
    }
    if (r.name == LOC_CARD_NAME) {
        std::u16string port;
        r.card = true;
        // The card's name alone is not enough: without a port for it the code falls through to the
        // refusal at the end.
        if (link_card_port_find(&port))
            return r;
    } else if (r.name == link_device_name()) {
        return r;
    } else if (r.name.size() > 1 && r.name[0] == u'\\') {
        // The text after the backslash must equal a card's folder name in full, so for a card
        // "Storage Card" the name "\Storage Card" passes and "\Storage Card\Sub" does not. The
        // cards are listed anew for each request, so one that has been removed is refused.
        for (const auto &card : storage_cards())
            if (r.name.compare(1, std::u16string::npos, card) == 0)
                return r;
    }
    link_log("Unknown location");
    return std::nullopt;
}

std::uint8_t region_of(std::uint8_t type) {
    // Every type other than 0 lands on the detailed maps' region. Callers refuse types above 1
    // first; otherwise a type of 7 would act on that region.
    return type == 0 ? RGN_BASE_MAP : RGN_SUPP_MAP;
}

// Closes the progress window on every path.
struct ProgressWindow {
    // A null window turns status and progress into no-ops, so a transfer still runs when the
    // window could not be created. Once created, the frame is ended through DestroyWindow and must
    // not be deleted here as well.
    CStatusWindow *window = new CStatusWindow;
    ProgressWindow() {
        if (!window->CreateWindowed()) {
            delete window;
            window = nullptr;
        } else {
            window->SetStatus(link_txt(6));
        }
    }
    ~ProgressWindow() {
        if (window)
            window->DestroyWindow(); // the frame deletes itself
    }
    void status(unsigned text) {
        if (window)
            window->SetStatus(link_txt(text));
    }
    void progress(std::uint32_t done, std::uint32_t total) {
        if (window)
            window->ShowProgress(done, total);
    }
};

// What a transfer's writes go to: the map file or the card's region.
struct Sink {
    virtual ~Sink() = default;
    // false with *error set when the bytes could not be written.
    virtual bool write(std::uint32_t offset, const std::uint8_t *data, std::uint32_t n,
                       DWORD *error) = 0;
    // Leaves nothing that looks like an image.
    virtual void discard() = 0;
};

struct FileSink : Sink {
    // Borrowed: write_file opens the handle and closes it after the transfer.
    HANDLE file;
    explicit FileSink(HANDLE f) : file(f) {}
    bool write(std::uint32_t offset, const std::uint8_t *data, std::uint32_t n,
               DWORD *error) override {
        DWORD put = 0;
        if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER ||
            !WriteFile(file, data, n, &put, nullptr)) {
            *error = GetLastError();
            return false;
        }
        // WriteFile can succeed with fewer bytes than asked when the volume is full, and there is
        // no error number to pass on then.
        if (put != n) {
            *error = kNoDiskSpace;
            return false;
        }
        return true;
    }
    void discard() override {
        // Cuts the file to zero length, so that even before write_file deletes it there is no
        // content left that could be taken for a map.
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
    }
};

struct CardSink : Sink {
    // Borrowed as well: write_card closes it. The region must already have been resized and
    // erased, as write does neither.
    HANDLE card;
    std::uint8_t region;
    CardSink(HANDLE c, std::uint8_t r) : card(c), region(r) {}
    bool write(std::uint32_t offset, const std::uint8_t *data, std::uint32_t n,
               DWORD *error) override {
        // When the driver reports success but a wrong count, the last error may be 0. The transfer
        // loop expects that and puts in a number of its own.
        if (rgn_write(card, region, offset, data, n))
            return true;
        *error = GetLastError();
        return false;
    }
    void discard() override { rgn_erase(card, region); }
};

// Moves `length` bytes from the stream into the sink, the first chunk last. 0 when all arrived.
DWORD transfer(IRAPIStream *stream, Sink &sink, std::uint32_t length, ProgressWindow &progress) {
    stream->SetRapiStat(STREAM_TIMEOUT_READ, TRANSFER_TIMEOUT_MS);
    // Keeps the opening piece until the rest has arrived. With a length of 150 and reads of 100
    // and 50 bytes, the sink gets 100 blank bytes at 0, then 50 real ones at 100, and finally the
    // kept 100 at 0.
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> chunk(TRANSFER_CHUNK);
    std::uint32_t done = 0;
    DWORD error = 0;
    while (done < length) {
        const std::uint32_t want = std::min(TRANSFER_CHUNK, length - done);
        ULONG got = 0;
        // Clears an error left by earlier calls, so that a sink that asks for the last error after
        // a short write does not pick up an unrelated number.
        SetLastError(0);
        const HRESULT hr = stream->Read(chunk.data(), want, &got);
        // A read of nothing is treated as a timeout, or the loop would spin without end. A count
        // above want would run past the bytes that were asked for and push done beyond length.
        if (FAILED(hr) || got == 0 || got > want) {
            error = FAILED(hr) ? stream_error(hr) : ERROR_TIMEOUT;
            link_log("Read failed with %u of %u bytes", done, length);
            break;
        }
        // Holds for the first pass alone, because each completed pass adds at least one byte to
        // done.
        if (done == 0) {
            // The header goes in last: erased bytes in its place for now.
            first.assign(chunk.begin(), chunk.begin() + got);
            const std::vector<std::uint8_t> blank(got, 0xFF);
            if (!sink.write(0, blank.data(), got, &error))
                break;
        } else if (!sink.write(done, chunk.data(), got, &error)) {
            break;
        }
        // Counts what arrived, not what was wanted; a short read just leads to another pass at the
        // next offset.
        done += got;
        progress.progress(done, length);
    }
    // The kept piece goes in once the full length has been written. For a length of 0 there is no
    // piece to write and the transfer succeeds at once. If this last write fails, done is set back
    // to 0 so that the success test below cannot pass even when error is still 0.
    if (done == length && length > 0 &&
        !sink.write(0, first.data(), static_cast<std::uint32_t>(first.size()), &error))
        done = 0;
    if (done == length && error == 0)
        return 0;
    // A sink can fail without an error number. Returning that 0 would tell the caller that the
    // image is complete.
    if (error == 0)
        error = kNoDiskSpace;
    link_log("Transfer aborted at %u of %u.\r\n%08x %u %u", done, length,
             static_cast<unsigned>(error), done, length);
    progress.status(7);
    // Done before the beep and the wait, so the partial image is gone as early as possible.
    sink.discard();
    MessageBeep(MB_ICONHAND);
    // Leaves the failure text on the screen for three seconds; the window closes soon after this
    // function returns.
    Sleep(3000);
    return error;
}

DWORD write_file(const LocationReq &req, IRAPIStream *stream, ProgressWindow &progress) {
    const std::u16string path = link_location_path(req.name, req.type);
    // The new image is written beside the installed one and takes its place only when whole:
    // a transfer refused for room or cut short leaves the installed maps as they were.
    const std::u16string beside = path + u".new";
    // Asks the program to let go of the map files. From here on each way out must call
    // link_hold(false, 1), or the program would be left without its maps.
    link_hold(true, 1);
    // Drops the file name and creates the last folder level. The result is ignored because the
    // folder usually exists; if it really could not be made, opening the file below fails.
    const std::u16string folder = path.substr(0, path.rfind(u'\\'));
    CreateDirectoryW(folder.c_str(), nullptr);
    // CREATE_ALWAYS empties a ".new" file left by an earlier interrupted run. Sharing is 0, so
    // nobody else can open the file while it is incomplete.
    HANDLE f = CreateFileW(beside.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        link_log("Error: Can't open file");
        link_hold(false, 1);
        return ERROR_INVALID_HANDLE;
    }
    DWORD result = 0;
    // The file is stretched to its full length before the first byte is read from the stream, so a
    // lack of room shows at once and not after a long transfer.
    if (SetFilePointer(f, static_cast<LONG>(req.length), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
        result = GetLastError();
        link_log("Setting file size failed: %lu", static_cast<unsigned long>(result));
    } else if (!SetEndOfFile(f)) {
        result = GetLastError();
        if (result == kNoDiskSpace)
            progress.status(4);
        else
            link_log("Setting file eof failed: %lu", static_cast<unsigned long>(result));
    } else if (SetFilePointer(f, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        result = GetLastError();
        progress.status(1);
    } else {
        FileSink sink(f);
        result = transfer(stream, sink, req.length, progress);
    }
    // Must come before the move: the handle was opened without sharing, and the file cannot be
    // renamed while it is open that way.
    CloseHandle(f);
    // The installed image is touched here and nowhere earlier in this function. If the move fails,
    // its error becomes the result and the new file is deleted below.
    if (result == 0 && !MoveFileExW(beside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        result = GetLastError();
        link_log("Replacing the map file failed: %lu", static_cast<unsigned long>(result));
    }
    if (result != 0)
        DeleteFileW(beside.c_str());
    // Comes after the move or the delete, so the program takes its files back when the final image
    // is in place.
    link_hold(false, 1);
    return result;
}

DWORD write_card(const LocationReq &req, IRAPIStream *stream, ProgressWindow &progress) {
    HANDLE card = link_card_open();
    if (card == INVALID_HANDLE_VALUE) {
        link_log("Error: Can't open file");
        return ERROR_INVALID_HANDLE;
    }
    DWORD result = 0;
    // Checked before a region is resized, as region_of would turn an unknown type into the
    // detailed maps' region.
    if (req.type > 1) {
        link_log("Invalid Map Parameter");
        result = ERROR_INVALID_PARAMETER;
    } else {
        const std::uint8_t target = region_of(req.type);
        // The other map's region gives way: the detailed maps take the base map's room only
        // when it holds no data.
        if (req.type == 1 && !link_region_in_use(card, RGN_BASE_MAP) &&
            !rgn_resize(card, RGN_BASE_MAP, 0))
            link_log("Region basemap resize failed %lu",
                     static_cast<unsigned long>(GetLastError()));
        // A base map write gives up the detailed maps whether or not their region holds data,
        // unlike the opposite case above. Failure to shrink the other region is just logged;
        // whether there is room is decided by the resize of the target below.
        if (req.type == 0 && !rgn_resize(card, RGN_SUPP_MAP, 0))
            link_log("Region supp resize failed %lu", static_cast<unsigned long>(GetLastError()));
        if (!rgn_resize(card, target, req.length)) {
            result = ERROR_GEN_FAILURE;
            // Taken before the two rgn_size calls, which may overwrite the last error. The sizes
            // serve the log line; the caller gets ERROR_GEN_FAILURE whatever the driver said.
            const DWORD error = GetLastError();
            std::uint32_t now = 0, unused = 0;
            rgn_size(card, target, &now);
            rgn_size(card, RGN_UNUSED, &unused);
            link_log("Region resize from %u to %u and %u unused failed with error %lu", now,
                     req.length, unused, static_cast<unsigned long>(error));
        } else if (!rgn_erase(card, target)) {
            link_log("Region erase failed");
            result = ERROR_GEN_FAILURE;
        } else {
            // By now the region has its new size and is erased, which is the state the sink's
            // writes start from.
            CardSink sink(card, target);
            result = transfer(stream, sink, req.length, progress);
        }
    }
    link_card_close(card);
    return result;
}

DWORD read_to_stream(IRAPIStream *stream, std::uint32_t length,
                     const std::function<bool(std::uint32_t, void *, std::uint32_t, std::uint32_t *,
                                              DWORD *)> &read) {
    // The read callback gets the offset, the buffer, the wanted count, a place for the count read
    // and a place for an error. It returns false on failure with the error set, and reports the
    // end of its data as success with a count of 0.
    std::vector<std::uint8_t> chunk(TRANSFER_CHUNK);
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t want = std::min(TRANSFER_CHUNK, length - done);
        std::uint32_t got = 0;
        DWORD error = 0;
        if (!read(done, chunk.data(), want, &got, &error))
            return error;
        // The requested length may exceed the file's size. The copy then ends early and still
        // returns 0, so the receiver has to judge by the bytes it got.
        if (got == 0)
            break; // the end of the file
        ULONG put = 0;
        const HRESULT hr = stream->Write(chunk.data(), got, &put);
        if (FAILED(hr))
            return stream_error(hr);
        // A write that accepts nothing would leave done unchanged and repeat forever, so it is
        // reported as a timeout.
        if (put == 0)
            return ERROR_TIMEOUT;
        done += std::min<std::uint32_t>(put, got);
    }
    return 0;
}

} // namespace

DWORD GetStorageLocations(DWORD, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    std::vector<std::uint8_t> records;
    const std::u16string device = link_device_name();
    ULARGE_INTEGER caller{}, total{}, total_free{};
    // Free space on the device's own store, shared by its two map records and lowered by the
    // reserve. If the query fails, the records are still listed with 0 free.
    const std::uint32_t store_free = GetDiskFreeSpaceExW(u"\\Morvex", &caller, &total, &total_free)
                                         ? less_reserve(total_free.QuadPart)
                                         : 0;
    // The device's own store is listed for both map types even when no map is installed and
    // nothing is free.
    for (std::uint8_t type = 0; type < 2; ++type)
        put_record(records, {LOC_STORE, type, clamp32(file_size(link_location_path(device, type))),
                             store_free, device});
    // A card that does not open simply adds no records; the call as a whole still succeeds.
    if (HANDLE card = link_card_open(); card != INVALID_HANDLE_VALUE) {
        std::uint32_t unused = 0, supp = 0, base = 0;
        if (!rgn_size(card, RGN_UNUSED, &unused) && GetLastError() != 27)
            link_log("Unable to get unused region size %lu",
                     static_cast<unsigned long>(GetLastError()));
        rgn_size(card, RGN_SUPP_MAP, &supp);
        const bool base_known = rgn_size(card, RGN_BASE_MAP, &base);
        // Room for a base map includes the detailed maps' region, because write_card shrinks that
        // region to 0 before writing a base map. If the base region's size cannot be read, no room
        // is offered.
        Location b{LOC_CARD, 0, base, base_known ? supp + unused : 0, LOC_CARD_NAME};
        Location s{LOC_CARD, 1, supp, unused, LOC_CARD_NAME};
        // A region without data counts as free for the detailed maps, less 512 bytes for the base
        // region. With unused 1000, base 2048 and supp 5000 and neither region in use, the
        // detailed maps get 1000 + 1536 + 5000 = 7536 bytes free and 0 used.
        if (!link_region_in_use(card, RGN_BASE_MAP)) {
            b.used = 0;
            s.free += base > 512 ? base - 512 : 0;
        }
        if (!link_region_in_use(card, RGN_SUPP_MAP)) {
            s.used = 0;
            s.free += supp;
        }
        put_record(records, b);
        put_record(records, s);
        link_card_close(card);
    }
    for (const auto &card : storage_cards()) {
        // The backslash gives the name the form that parse_request compares with when it comes
        // back in a request.
        const std::u16string name = u"\\" + card;
        const std::uint32_t free = GetDiskFreeSpaceExW(name.c_str(), &caller, &total, &total_free)
                                       ? less_reserve(caller.QuadPart)
                                       : 0;
        for (std::uint8_t type = 0; type < 2; ++type) {
            const std::uint32_t used = clamp32(file_size(link_location_path(name, type)));
            // Skips a map type with neither an installed file nor room for one; a full card that
            // holds a map stays listed. The sum is made in 64 bits because a clamped size plus the
            // free bytes could wrap to 0.
            if (std::uint64_t{used} + free != 0)
                put_record(records, {LOC_STORAGE_CARD, type, used, free, name});
        }
    }
    return export_output(records.data(), static_cast<DWORD>(records.size()), out_size, out);
}

DWORD GetLocationMPS(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    // Done before the checks, so the early returns below leave the empty output in place.
    export_output(nullptr, 0, out_size, out);
    if (!in || in_size < LOCATION_REQ_SIZE)
        return ERROR_INVALID_PARAMETER;
    std::uint8_t request[LOCATION_REQ_SIZE];
    // Works on a copy because the name is rewritten before the request is sent on. A longer input
    // is accepted here, but just the leading LOCATION_REQ_SIZE bytes are used.
    std::memcpy(request, in, LOCATION_REQ_SIZE);
    const auto req = parse_request(request);
    // Only the detailed maps, type 1, can be asked about.
    if (!req || req->type != 1)
        return ERROR_INVALID_PARAMETER;
    // The program names the card by an empty name and its own store by "\".
    std::memset(request + 8, 0, 2 * LOCATION_NAME_CHARS);
    const std::u16string name = req->card                         ? u""
                                : req->name == link_device_name() ? u"\\"
                                                                  : req->name;
    // The field was zeroed, and an accepted name has at most 31 characters, so the terminator is
    // already there. A storage card's name goes through unchanged.
    std::memcpy(request + 8, name.data(), 2 * name.size());
    std::uint8_t *reply = nullptr;
    std::uint32_t length = 0;
    link_reply r;
    r.alloc = &reply;
    r.length = &length;
    const DWORD result = link_send_cmd(LINK_CMD_LOC_MPS, request, LOCATION_REQ_SIZE, true, r);
    // On success the reply block passes to the caller through *out without another copy. Otherwise
    // it is still owned here and is freed below.
    if (result == 0 && reply && out && out_size) {
        *out = reply;
        *out_size = length;
    } else if (reply) {
        LocalFree(reply);
    }
    return result;
}

DWORD EraseLocation(DWORD in_size, BYTE *in, DWORD *, BYTE **, IRAPIStream *) {
    InputBlock input{in};
    if (!in || in_size != LOCATION_REQ_SIZE)
        return ERROR_INVALID_PARAMETER;
    const auto req = parse_request(in);
    if (!req)
        return ERROR_INVALID_PARAMETER;
    if (!req->card) {
        if (req->type > 1)
            return ERROR_INVALID_PARAMETER;
        // The program may hold the map file open, which would block the delete. The matching call
        // below runs whether the delete worked or not.
        link_hold(true, 1);
        DWORD result = 0;
        if (!DeleteFileW(link_location_path(req->name, req->type).c_str())) {
            const DWORD error = GetLastError();
            // A missing file or folder counts as erased, so erasing the same location twice
            // succeeds both times.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                link_log("Unable to delete the map file: %lu", static_cast<unsigned long>(error));
                result = error;
            }
        }
        link_hold(false, 1);
        return result;
    }
    HANDLE card = link_card_open();
    if (card == INVALID_HANDLE_VALUE)
        return ERROR_GEN_FAILURE;
    DWORD result = 0;
    if (req->type > 1) {
        // Tested before region_of is called, which would map a type above 1 to the detailed maps.
        // The region is erased but keeps its size.
        result = ERROR_INVALID_PARAMETER;
    } else if (!rgn_erase(card, region_of(req->type))) {
        link_log("Region erase failed");
        result = ERROR_GEN_FAILURE;
    }
    link_card_close(card);
    return result;
}

DWORD OpenLocationForRead(DWORD in_size, BYTE *in, DWORD *, BYTE **, IRAPIStream *stream) {
    InputBlock input{in};
    // Set up before the first check, so the stream is released on each return below; a null stream
    // is tolerated by the holder.
    StreamHold hold{stream};
    if (!stream) {
        link_log("Error: NULL RAPI Stream pointer");
        return kInvalidData;
    }
    if (!in || in_size != LOCATION_REQ_SIZE)
        return ERROR_INVALID_PARAMETER;
    const auto req = parse_request(in);
    if (!req)
        return ERROR_INVALID_PARAMETER;
    if (req->card) {
        HANDLE card = link_card_open();
        if (card == INVALID_HANDLE_VALUE)
            return ERROR_INVALID_HANDLE;
        DWORD result = ERROR_INVALID_PARAMETER;
        // For a type above 1 nothing is read, and the result stays ERROR_INVALID_PARAMETER while
        // the card is still closed below.
        if (req->type <= 1) {
            const std::uint8_t region = region_of(req->type);
            result = read_to_stream(stream, req->length,
                                    [&](std::uint32_t at, void *buf, std::uint32_t n,
                                        std::uint32_t *got, DWORD *error) {
                                        // rgn_read succeeds only with the full count, so n is the
                                        // true number read. No end is reported here: a card read
                                        // runs for the requested length or fails, while a file can
                                        // stop early.
                                        if (!rgn_read(card, region, at, buf, n)) {
                                            *error = ERROR_READ_FAULT;
                                            return false;
                                        }
                                        *got = n;
                                        return true;
                                    });
        }
        link_card_close(card);
        return result;
    }
    if (req->type > 1)
        return ERROR_INVALID_PARAMETER;
    // Shares the file for reading, so a reader elsewhere does not get in the way. A missing map
    // and a refused open both come back as ERROR_INVALID_HANDLE.
    HANDLE f = CreateFileW(link_location_path(req->name, req->type).c_str(), GENERIC_READ,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return ERROR_INVALID_HANDLE;
    const DWORD result = read_to_stream(
        stream, req->length,
        [&](std::uint32_t, void *buf, std::uint32_t n, std::uint32_t *got, DWORD *error) {
            // At the end of the file ReadFile succeeds with 0 bytes, which makes read_to_stream
            // stop without an error.
            DWORD read = 0;
            if (!ReadFile(f, buf, n, &read, nullptr)) {
                *error = GetLastError();
                return false;
            }
            *got = read;
            return true;
        });
    CloseHandle(f);
    return result;
}

DWORD OpenLocationForWrite(DWORD in_size, BYTE *in, DWORD *, BYTE **, IRAPIStream *stream) {
    InputBlock input{in};
    StreamHold hold{stream};
    // Declared after the stream's holder, so it is destroyed first: the window closes before the
    // stream is released. It opens ahead of the checks, so a refused request shows it briefly too.
    ProgressWindow progress;
    if (!stream) {
        link_log("Invalid Stream");
        return kInvalidData;
    }
    if (!in || in_size != LOCATION_REQ_SIZE) {
        link_log("Invalid Parameter");
        return ERROR_INVALID_PARAMETER;
    }
    const auto req = parse_request(in);
    if (!req)
        return ERROR_INVALID_PARAMETER;
    // write_card checks the type itself, after opening the card. write_file does not, which is why
    // the test below has to stay ahead of it.
    if (req->card)
        return write_card(*req, stream, progress);
    if (req->type > 1)
        return ERROR_INVALID_PARAMETER;
    return write_file(*req, stream, progress);
}

DWORD GetSundrelVersion(DWORD, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    // The version goes out as the four bytes of a DWORD, not as text.
    return export_output(&kVersion, 4, out_size, out);
}

CSundrelApp::CSundrelApp() {
    // Puts the text table into the language chosen in the registry, which the progress window's
    // texts then use.
    link_set_table_language(link_select_language());
}

void sundrel_register_library() {
    static std::once_flag once;
    // Repeated calls register the library once, also when they come from several threads.
    std::call_once(once, [] {
        // The app object lives just for this call. Its constructor does the work, and the language
        // it sets remains in force afterwards.
        ce::register_library_start(u"Sundrel.dll", [] { CSundrelApp app; });
        // Typing the table's function field lets the compiler check each export's signature. The
        // cast to FARPROC below gives that check up, so a new export belongs in this table and
        // should not be registered directly.
        const struct {
            const char *name;
            PFNRAPIEXTENSION fn;
        } exports[] = {
            {"GetStorageLocations", &GetStorageLocations},
            {"GetLocationMPS", &GetLocationMPS},
            {"EraseLocation", &EraseLocation},
            {"OpenLocationForRead", &OpenLocationForRead},
            {"OpenLocationForWrite", &OpenLocationForWrite},
            {"GetSundrelVersion", &GetSundrelVersion},
            {"GetWaypointCount", &GetWaypointCount},
            {"GetWaypoint", &GetWaypoint},
            {"PutWaypoint", &PutWaypoint},
            {"GetTrackCount", &GetTrackCount},
            {"GetTrackDescription", &GetTrackDescription},
            {"GetTrackPoints", &GetTrackPoints},
            {"PutTrack", &PutTrack},
            {"PutTrackPoints", &PutTrackPoints},
        };
        for (const auto &e : exports)
            ce::register_library_entry(u"Sundrel.dll", e.name, 0, reinterpret_cast<FARPROC>(e.fn));
    });
}
