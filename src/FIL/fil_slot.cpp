// The image slots: where each of the eight possible map images lies (the card's NAND regions,
// the internal store, the storage cards), opening and memory-mapping it, and reading its sectors.

#include "FIL/fil_int.h"

#include "PLM/plm.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "ce/files.h"
#include "ce/kernel.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

fil_slot_rec fil_slots[FIL_SLOT_COUNT];

namespace {

constexpr std::uint32_t kSlotSector = 512;
constexpr std::uint8_t kBaseRegion = 3;  // NAND region of the card's base map
constexpr std::uint8_t kSuppRegion = 10; // NAND region of the card's supplementary maps
constexpr unsigned kSearchHandles = 10;  // subfile handles one search may hold
constexpr std::uint32_t kMaxSlotFile = 1024 * 1024;
constexpr int kReadAttempts = 5;
constexpr DWORD kRetryPauseMs = 50;
constexpr int kSlotNotOpen = -3; // fil_read's own status

constexpr std::u16string_view kDataFolder = u"\\Morvex\\";
constexpr std::u16string_view kBaseFile = u"ZORMBMAP.IMG";
constexpr std::u16string_view kSuppFile = u"ZORMSUPP.IMG";

tsk_sem g_search_sem;
std::atomic<bool> g_released{false};

bool slot_open(fil_slot s) {
    return fil_slots[s].view || fil_slots[s].handle != INVALID_HANDLE_VALUE;
}

void clear_slot(fil_slot s) {
    fil_slots[s] = fil_slot_rec{INVALID_HANDLE_VALUE, nullptr, 0, false};
}

// Appends text to a bounded wide buffer; false when it does not fit.
bool append(WCHAR *out, std::size_t size, std::size_t &len, std::u16string_view text) {
    if (len + text.size() + 1 > size)
        return false;
    for (char16_t c : text)
        out[len++] = c;
    out[len] = 0;
    return true;
}

std::u16string_view wide_view(const WCHAR *text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

// The storage cards in the platform's order; calls fn(index, name) until it returns true.
template <class F> bool for_each_card(F fn) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFlashCard(&data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    unsigned index = 0;
    do {
        if (fn(index++, std::u16string_view(data.cFileName))) {
            found = true;
            break;
        }
    } while (FindNextFlashCard(find, &data));
    FindClose(find);
    return found;
}

// "\<card>\Morvex\<file>", or the card name alone for the folder.
bool card_path(WCHAR *out, std::size_t size, std::u16string_view card, std::u16string_view file,
               bool folder_only) {
    std::size_t len = 0;
    out[0] = 0;
    if (folder_only)
        return append(out, size, len, card);
    return append(out, size, len, u"\\") && append(out, size, len, card) &&
           append(out, size, len, kDataFolder) && append(out, size, len, file);
}

bool ascii_iequal(char16_t a, char16_t b) {
    auto low = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; };
    return low(a) == low(b);
}

bool starts_with_nocase(std::u16string_view text, std::u16string_view prefix) {
    if (prefix.size() > text.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!ascii_iequal(text[i], prefix[i]))
            return false;
    return true;
}

// Opens an image file: mapped read-only when the platform can, else as a file.
void open_file(fil_slot s, const WCHAR *path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        CloseHandle(file);
        return;
    }
    const std::uint64_t size = (std::uint64_t(high) << 32) | low;
    fil_slot_rec &rec = fil_slots[s];
    rec.size = size;
    if (HANDLE map = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
        if (void *view = MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0)) {
            CloseHandle(file); // the mapping keeps the file
            rec.handle = map;
            rec.view = static_cast<const std::uint8_t *>(view);
            return;
        }
        CloseHandle(map);
    }
    rec.handle = file;
}

// Takes the card's device handle for a slot; false when the card is not open.
bool take_card(fil_slot s) {
    HANDLE card = wce_get_card_handle();
    if (card == INVALID_HANDLE_VALUE)
        return false;
    fil_slots[s] = fil_slot_rec{card, nullptr, FIL_SIZE_UNKNOWN, true};
    return true;
}

} // namespace

void fil_init() {
    tsk_sem_create(&g_search_sem);
    for (fil_slot s = 0; s < FIL_SLOT_COUNT; ++s)
        clear_slot(s);
    fil_img_init();
}

void fil_open_all() {
    for (fil_slot s = 0; s < FIL_SLOT_COUNT; ++s)
        fil_open_image(s, !g_released);
}

void fil_close_all() {
    for (fil_slot s = 0; s < FIL_SLOT_COUNT; ++s)
        fil_close_slot(s);
    fil_img_term();
    tsk_sem_delete(&g_search_sem);
}

void fil_set_images_released(bool released) {
    g_released = released;
}

bool fil_images_released() {
    return g_released;
}

bool fil_slot_is_open(fil_slot s) {
    return s < FIL_SLOT_COUNT && slot_open(s);
}

void fil_close_slot(fil_slot s) {
    if (s >= FIL_SLOT_COUNT)
        tsk_assert_fail(__FILE__, __LINE__);
    // Its images go first, so that no handle keeps a sector of a view that is unmapped.
    fil_unmount(s);
    fil_slot_rec &rec = fil_slots[s];
    if (rec.view)
        UnmapViewOfFile(rec.view);
    if (rec.handle != INVALID_HANDLE_VALUE && !rec.card)
        CloseHandle(rec.handle);
    clear_slot(s);
}

void fil_open_image(fil_slot s, bool open) {
    if (s >= FIL_SLOT_COUNT)
        tsk_assert_fail(__FILE__, __LINE__);
    fil_close_slot(s);
    if (s == 1 && slot_open(0))
        open = false; // the base map of the internal store only stands in for slot 0
    if (!open)
        return;
    if (s == 0 && take_card(0)) {
        if (fil_mount(0))
            return;
        fil_unmount(0);
        clear_slot(0); // not the card's image: look on the storage cards
    }
    if (s == 3) {
        take_card(3);
    } else {
        WCHAR path[MAX_PATH];
        if (fil_find_image(s, path, MAX_PATH, false))
            open_file(s, path);
    }
    if (slot_open(s) && !fil_mount(s))
        fil_close_slot(s);
}

bool fil_find_image(fil_slot s, WCHAR *out, std::size_t size, bool folder_only) {
    if (s >= FIL_SLOT_COUNT)
        tsk_assert_fail(__FILE__, __LINE__);
    if (!out || size == 0)
        return false;
    out[0] = 0;
    std::size_t len = 0;
    switch (s) {
    case 1:
    case 2:
        return append(out, size, len, kDataFolder) &&
               (folder_only || append(out, size, len, s == 1 ? kBaseFile : kSuppFile));
    case 3:
        return false;
    case 0:
        return for_each_card([&](unsigned, std::u16string_view card) {
            WCHAR probe[MAX_PATH];
            if (!card_path(probe, MAX_PATH, card, kBaseFile, false) ||
                GetFileAttributesW(probe) == INVALID_FILE_ATTRIBUTES)
                return false;
            return card_path(out, size, card, kBaseFile, folder_only);
        });
    default:
        return for_each_card([&](unsigned index, std::u16string_view card) {
            return index == unsigned(s - 4u) && card_path(out, size, card, kSuppFile, folder_only);
        });
    }
}

int fil_read(fil_img_addr addr, void *buffer, std::uint32_t n) {
    const fil_slot s = static_cast<fil_slot>(addr >> 29);
    const std::uint64_t offset = std::uint64_t(addr & 0x1FFFFFFF) * kSlotSector;
    const fil_slot_rec &rec = fil_slots[s];
    if (rec.card) {
        if (s != 0 && s != 3)
            tsk_assert_fail(__FILE__, __LINE__);
        // The card's control code carries a 32-bit offset: nothing beyond 4 GiB is reachable.
        if (offset + n > 0x100000000ull)
            return FIL_ERR;
        return wce_nand_read(s == 0 ? kBaseRegion : kSuppRegion, static_cast<std::uint32_t>(offset),
                             buffer, n)
                   ? FIL_OK
                   : FIL_ERR;
    }
    if (!slot_open(s))
        return kSlotNotOpen;
    // A truncated or damaged image must not lead a read outside the file or the mapping.
    if (offset + n > rec.size)
        return FIL_ERR;
    if (rec.view) {
        std::memcpy(buffer, rec.view + offset, n);
        return FIL_OK;
    }
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (attempt > 0)
            Sleep(kRetryPauseMs);
        LONG high = static_cast<LONG>(offset >> 32);
        const DWORD low =
            SetFilePointer(rec.handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
        if (low != static_cast<DWORD>(offset) || static_cast<DWORD>(high) != (offset >> 32))
            continue;
        DWORD got = 0;
        if (ReadFile(rec.handle, buffer, n, &got, nullptr) && got == n)
            return FIL_OK;
    }
    return FIL_ERR;
}

int fil_slot_name(fil_slot s, char *out, std::size_t size) {
    if (!out || size == 0)
        return 0;
    auto put = [&](const char *text, int result) {
        std::snprintf(out, size, "%s", text);
        return result;
    };
    switch (s) {
    case 0:
        return put("Card Basemap", 1);
    case 1:
    case 2:
        return put("Memory", 1);
    case 3:
        return put("cf Kez", 1);
    case 4:
    case 5:
    case 6:
    case 7: {
        WCHAR folder[MAX_PATH];
        if (!fil_find_image(s, folder, MAX_PATH, true))
            break;
        const int n = WideCharToMultiByte(CP_ACP, 0, folder, -1, out, static_cast<int>(size),
                                          nullptr, nullptr);
        if (n > 0)
            return 1;
        break;
    }
    default:
        break;
    }
    return put("Unknown", 0);
}

fil_slot fil_slot_of_path(const WCHAR *path) {
    const std::u16string_view p = wide_view(path);
    if (p.empty())
        return 3;
    if (p == u"\\")
        return 2;
    for (fil_slot s : {fil_slot(2), fil_slot(4), fil_slot(5), fil_slot(6), fil_slot(7)}) {
        WCHAR image[MAX_PATH];
        if (fil_find_image(s, image, MAX_PATH, false) && starts_with_nocase(image, p))
            return s;
    }
    return FIL_SLOT_NONE;
}

fil_slot fil_slot_of_image_kind(unsigned kind) {
    fil_slot s;
    switch (kind) {
    case 2:
        s = 4;
        break;
    case 3:
        s = slot_open(1) ? 1 : 0;
        break;
    case 10:
        s = 2;
        break;
    case 22:
        s = 3;
        break;
    case 34:
        s = 5;
        break;
    case 35:
        s = 6;
        break;
    case 36:
        s = 7;
        break;
    default:
        return FIL_SLOT_NONE;
    }
    return slot_open(s) ? s : FIL_SLOT_NONE;
}

bool fil_slot_image_path(std::uint8_t location, bool supplementary, const WCHAR *folder, char *out,
                         std::size_t size) {
    fil_slot s;
    switch (location) {
    case 0:
        s = supplementary ? 2 : 1;
        break;
    case 1:
        s = supplementary ? 3 : 0;
        break;
    case 2:
        if (!supplementary)
            s = 0;
        else
            s = wide_view(folder).empty() ? 4 : fil_slot_of_path(folder);
        break;
    default:
        return false;
    }
    fil_img_info info;
    if (s >= FIL_SLOT_COUNT || !slot_open(s) || fil_img_info_get(s, &info) != FIL_OK)
        return false;
    if (out && size)
        std::snprintf(out, size, "%s", info.description);
    return info.description[0] != '\0';
}

bool fil_read_slot_file(fil_slot s, std::unique_ptr<std::uint8_t[]> &buffer, std::uint32_t &size) {
    buffer.reset();
    size = 0;
    if (s >= FIL_SLOT_COUNT)
        return false;
    char name[] = "0:????????.MPS";
    name[0] = static_cast<char>('0' + s);
    fil_sub_hdl *h = nullptr;
    if (fil_sub_open(&h, name, FIL_NO_HINT) != FIL_OK)
        return false;
    bool ok = false;
    // A size field beyond any product file is damage, not a reason to allocate.
    if (h->size > 0 && h->size <= kMaxSlotFile) {
        std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[h->size]);
        if (fil_sub_read(h, data.get(), h->size) == FIL_OK) {
            size = h->size;
            buffer = std::move(data);
            ok = true;
        }
    }
    fil_sub_close(&h);
    return ok;
}

int fil_search_reserve(tsk_sem **sem) {
    tsk_sem_take(&g_search_sem);
    if (sem)
        *sem = &g_search_sem;
    return kSearchHandles;
}

void fil_search_release() {
    tsk_sem_give(&g_search_sem);
}
