// Fuzz target: whatever a desktop sends the program as a request, the main frame's reading of it
// stays inside the bytes sent. A request of a code that carries a record is read only when its
// length is right; the records' texts come out terminated and within their limits (name 24 and
// comment 50 of a waypoint, 29 of a track, 31 characters of a location, the address slots).

#include "FindAddressesDlg.h"
#include "MainFrmLinkRec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check_text(const char *text, std::size_t field, std::size_t max) {
    const void *end = std::memchr(text, 0, field);
    if (!end || static_cast<std::size_t>(static_cast<const char *>(end) - text) > max)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte: the request code; the rest, the request's bytes, in a block of exactly
    // their size so that a read past them is caught.
    const std::uint32_t code = data[0] % 16;
    const std::vector<std::uint8_t> request(data + 1, data + size);
    const auto length = static_cast<std::uint32_t>(request.size());
    const std::uint8_t *req = request.empty() ? nullptr : request.data();
    if (!link_request_ok(code, req, length))
        return 0;
    switch (code) {
    case 4: {
        const udb_wpt_rec w = link_wpt_from_rec(req);
        check_text(w.name, sizeof w.name, 24);
        check_text(w.comment, sizeof w.comment, 50);
        break;
    }
    case 9: {
        const udb_trk_hdr_rec h = link_trk_hdr_from_desc(req);
        check_text(h.name, sizeof h.name, UDB_TRK_NAME_LEN);
        if (h.colour > 15 || (h.display != 0 && h.display != 3))
            std::abort();
        break;
    }
    case 10: {
        std::uint32_t count = 0;
        std::memcpy(&count, req + 4, 4);
        for (std::uint32_t i = 0; i < count && i < 100000; ++i)
            if (link_trk_point_from_req(req, i).new_seg > 1)
                std::abort();
        break;
    }
    case 11: {
        WCHAR name[32];
        link_location_name(req, name);
        if (std::u16string_view(name, 32).find(u'\0') == std::u16string_view::npos)
            std::abort();
        break;
    }
    case 12:
        for (int i = 0; i < FIND_ADDRESSES_FIELDS; ++i)
            if (address_rec_field(req, i).size() + 1 > ADDRESS_SLOTS[i].capacity)
                std::abort();
        break;
    default:
        break;
    }
    return 0;
}
