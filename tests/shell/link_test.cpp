// The request link's server in the running program, driven from another process through the
// bridges' client: every request code with its records, the refusals of requests of the wrong
// length or naming nothing, the address screen held open while the sender waits, and a reply
// that does not fit a mapping another process still holds.

#include "program.h"

#include "FindAddressesDlg.h"

#include "BMP/bmp.h"
#include "FIL/fil.h"
#include "UDB/udb.h"

#include "ce/clock.h"
#include "ce/files.h"
#include "gwe/window.h"
#include "support/peer/link_peer.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using shelltest::Program;
using tessel::test::LinkPeer;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Writes each value low byte first, so 0x1F000000 becomes 00 00 00 1F. An empty list gives an
// empty request.
Bytes u32s(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

// Copies instead of casting because `at` need not be aligned. There is no bounds check: the caller
// must know that four bytes follow `at`. The value is read in the host's byte order, which agrees
// with u32s() on a little-endian machine.
std::uint32_t u32_at(const Bytes &b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
float f32_at(const Bytes &b, std::size_t at) {
    float v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Reads up to the first zero byte, so the reply must hold a terminator at or after `at`.
std::string text_at(const Bytes &b, std::size_t at) {
    return reinterpret_cast<const char *>(b.data() + at);
}

// Builds a 312-byte waypoint record; whatever is not set here stays zero. The comment has no fixed
// offset: it starts after the name's terminator, at 83 for a name of 30 characters. Name, comment
// and their two terminators share the 260 bytes from 52 on, and nothing here checks that they fit.
Bytes wpt_rec(std::uint16_t symbol, std::int32_t lat, std::int32_t lon, float alt,
              const std::string &name, const std::string &comment) {
    Bytes r(312, 0);
    std::memcpy(&r[4], &symbol, 2);
    std::memcpy(&r[24], &lat, 4);
    std::memcpy(&r[28], &lon, 4);
    std::memcpy(&r[32], &alt, 4);
    std::memcpy(&r[52], name.data(), name.size());
    std::memcpy(&r[52 + name.size() + 1], comment.data(), comment.size());
    return r;
}

// The zero fill terminates the name, which has the 52 bytes from offset 8 on, so at most 51
// characters.
Bytes trk_desc(std::uint8_t flags, std::uint8_t colour, const std::string &name) {
    Bytes r(60, 0);
    r[0] = flags;
    r[1] = colour;
    std::memcpy(&r[8], name.data(), name.size());
    return r;
}

// {number, count} and `sent` points.
Bytes trk_points(std::uint32_t number, std::uint32_t count, std::uint32_t sent) {
    // `count` is only what the header announces, while `sent` sets the real length. Keeping them
    // apart lets a test announce 5 points in a request of 8 + 3 * 24 = 80 bytes.
    Bytes r = u32s({number, count});
    for (std::uint32_t i = 0; i < sent; ++i) {
        // A point takes 24 bytes: latitude, longitude, time, then the altitude at 12. The time of
        // 77 is there to show that it is not kept: code 8 reads it back as 0.
        Bytes p = u32s({0x1F000000u + i * 0x10000, 0x05000000u + i * 0x10000, 77});
        const float alt = 10.0f * static_cast<float>(i);
        p.resize(24, 0);
        std::memcpy(&p[12], &alt, 4);
        // Only the second point has this byte set.
        p[20] = i == 1 ? 1 : 0;
        r.insert(r.end(), p.begin(), p.end());
    }
    return r;
}

// The text is UTF-16 from byte 8 on. The 64 bytes left hold 31 units and a terminator, which the
// zero fill supplies.
Bytes location(std::u16string_view name) {
    Bytes r(72, 0);
    std::memcpy(&r[8], name.data(), 2 * name.size());
    return r;
}

// Goes from the name to its order position and from there to the record, and returns the name as
// the store holds it. An empty string means that the name was not found.
std::string wpt_name_of(const char *name) {
    std::uint16_t order = 0;
    if (udb_wpt_next_name(UDB_NAME_FIND, name, &order) != UDB_OK)
        return {};
    udb_wpt_rec w{};
    udb_wpt_get(18, udb_wpt_by_order(order), &w);
    return w.name;
}

// The status is not looked at, so for an unknown name the result is whatever the lookup leaves in
// `order`, which starts as 0xFFFF.
std::uint16_t wpt_order(const char *name) {
    std::uint16_t order = 0xFFFF;
    udb_wpt_next_name(UDB_NAME_FIND, name, &order);
    return order;
}

// The order position of a saved track (the link's track number is it + 1).
std::uint32_t trk_number(const char *name) {
    // Two numberings are in use. Codes 7 and 8 take the order position + 1, which this function
    // returns; code 9 answers and code 10 takes the storage index + 1. udb_strk_by_order() leads
    // from the first to the second, and they need not be equal.
    for (std::uint8_t n = 0; n < udb_strk_count(); ++n) {
        udb_trk_hdr_rec hdr{};
        udb_trk_get_hdr(UDB_TRK_HDR, udb_strk_by_order(n), &hdr);
        if (std::string(hdr.name) == name)
            return n + 1u;
    }
    // Not found. Code 7 takes 0 as the active log, so a missing track shows up there as a wrong
    // description and not as a refusal.
    return 0;
}

class RequestLink : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no request goes to a program that
    // has not started.
    void SetUp() override {
        ASSERT_TRUE(program.wait_started());
        ASSERT_TRUE(peer.ready());
    }

    // One request, the clock moving while the program serves it.
    LinkPeer::Outcome request(std::uint32_t code, const Bytes &bytes, std::uint32_t out_size) {
        peer.send(code, bytes, out_size);
        // EXPECT and not ASSERT, because googletest's fatal assertions work only in functions that
        // return void.
        EXPECT_TRUE(tessel::test::wait_until([&] { return peer.has_outcome(); },
                                             [] { ce::clock::advance(10); }));
        return peer.receive();
    }

    // Must stay declared before `peer`, whose initializer asks the program for its device folder.
    // The peer is then also destroyed first, while the program still exists.
    Program program;
    LinkPeer peer{LINK_PEER_PATH, program.ui.device().folder()};
};

constexpr std::uint32_t kAny = 0xFFFFFFFF;

// One row of the table test. `result` is the client's own outcome and `length` the size of the
// reply; a refused request usually shows as result 0 with length 0.
struct Step {
    const char *what;
    std::uint32_t code;
    // A function, so that the bytes are built when the step's turn comes. The number of "Coast
    // Walk", for example, cannot be looked up while the table is being filled, because an earlier
    // step creates that track.
    std::function<Bytes()> request;
    std::uint32_t out_size; // 0: no reply wanted
    unsigned long result;
    std::uint32_t length; // kAny: checked by `check`
    std::function<void(const Bytes &reply, std::uint32_t length)> check;
};

} // namespace

// The steps run in order on one program: later ones read what earlier ones stored.
TEST_F(RequestLink, EveryCodeServedAndBadRequestsRefused) {
    const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"; // 30 characters
    // Both counts are taken before any step runs, so the checks hold whatever the store contains
    // at the start.
    const std::uint32_t before = udb_wpt_count();
    const std::uint32_t tracks = udb_strk_count();
    const Step steps[] = {
        {"waypoint count", 2, [] { return Bytes{}; }, 4, 0, 4,
         [&](const Bytes &r, std::uint32_t) { EXPECT_EQ(u32_at(r, 0), before); }},
        {"waypoint upload: symbol unknown, name cut to 24, comment after the full name", 4,
         [&] { return wpt_rec(9999, 0x1F000000, 0x05000000, 12.5f, long_name, "By the quay"); }, 1,
         0, 1,
         [&](const Bytes &r, std::uint32_t) {
             // For code 4 a reply byte of 0 means stored; a failed upload answers 3.
             EXPECT_EQ(r[0], 0);
             EXPECT_EQ(wpt_name_of(long_name.substr(0, 24).c_str()), long_name.substr(0, 24));
             udb_wpt_rec w{};
             udb_wpt_get(18, udb_wpt_by_order(wpt_order(long_name.substr(0, 24).c_str())), &w);
             // The unknown symbol 9999 was replaced by 85 on the way into the store.
             EXPECT_EQ(w.symbol, 85);
             EXPECT_STREQ(w.comment, "By the quay");
             EXPECT_EQ(w.pos.lat, 0x1F000000);
             EXPECT_NEAR(w.altitude, 12.5f, 0.2f); // as the store keeps it
         }},
        {"a waypoint upload whose text area has no terminator is cut inside it", 4,
         [] {
             Bytes r = wpt_rec(85, 0, 0, 0, "", "");
             // Overwrites all 260 bytes of the text area, so no zero is left to end the name. The
             // server has to stop at the end of the record by itself.
             std::fill(r.begin() + 52, r.end(), 'Q');
             return r;
         },
         1, 0, 1,
         [](const Bytes &r, std::uint32_t) {
             EXPECT_EQ(r[0], 0);
             EXPECT_EQ(wpt_name_of(std::string(24, 'Q').c_str()), std::string(24, 'Q'));
         }},
        {"waypoint request of 2 bytes: refused with an empty reply", 3,
         [] {
             return Bytes{1, 0};
         },
         312, 0, 0, nullptr},
        {"waypoint by name order", 3,
         [&] { return u32s({wpt_order(long_name.substr(0, 24).c_str())}); }, 312, 0, 312,
         [&](const Bytes &r, std::uint32_t) {
             std::uint16_t symbol = 0;
             std::memcpy(&symbol, &r[4], 2);
             // The reply does not carry the stored symbol number but its translation through
             // bmp_get_smbl_code().
             EXPECT_EQ(symbol, bmp_get_smbl_code(85));
             EXPECT_EQ(r[0], 1);
             EXPECT_EQ(r[2], 0x1F);
             EXPECT_EQ(u32_at(r, 24), 0x1F000000u);
             EXPECT_NEAR(f32_at(r, 32), 12.5f, 0.2f);
             // The upload had zero here and at offset 48, so these values come from the server and
             // do not echo the record that was sent.
             EXPECT_FLOAT_EQ(f32_at(r, 36), 1e25f);
             EXPECT_EQ(u32_at(r, 48), 0xFFFFFFFFu);
             EXPECT_EQ(text_at(r, 52), long_name.substr(0, 24));
             // The texts are packed anew: the comment follows the cut name at 52 + 24 + 1 = 77,
             // although the upload had it at 83.
             EXPECT_EQ(text_at(r, 52 + 25), "By the quay");
         }},
        {"waypoint beyond the store: the default record", 3, [] { return u32s({5000}); }, 312, 0,
         312,
         [](const Bytes &r, std::uint32_t) {
             EXPECT_EQ(r[0], 1);
             EXPECT_EQ(r[3], 0x70);
             EXPECT_EQ(u32_at(r, 24), 0u);
             EXPECT_FLOAT_EQ(f32_at(r, 32), 1e25f);
             EXPECT_EQ(r[52], 0);
         }},
        {"empty waypoint upload refused", 4, [] { return Bytes{}; }, 1, 0, 0, nullptr},
        {"track count: saved tracks and the active log", 6, [] { return Bytes{}; }, 4, 0, 4,
         [&](const Bytes &r, std::uint32_t) { EXPECT_EQ(u32_at(r, 0), tracks + 1); }},
        {"new track: colour 200 stored as 15", 9, [] { return trk_desc(1, 200, "Coast Walk"); }, 4,
         0, 4,
         [](const Bytes &r, std::uint32_t) {
             udb_trk_hdr_rec hdr{};
             // The reply is the storage index + 1, so taking 1 off gives the index for the header.
             // On failure ASSERT leaves only this lambda; the loop goes on with the next step.
             ASSERT_EQ(
                 udb_trk_get_hdr(UDB_TRK_HDR, static_cast<std::uint8_t>(u32_at(r, 0) - 1), &hdr),
                 UDB_OK);
             EXPECT_STREQ(hdr.name, "Coast Walk");
             EXPECT_EQ(hdr.colour, 15);
             EXPECT_NE(hdr.display, 0);
         }},
        {"a track of the same name replaces it", 9, [] { return trk_desc(0, 3, "Coast Walk"); }, 4,
         0, 4,
         [&](const Bytes &r, std::uint32_t) {
             // Still one more than at the start: the second upload took the place of the first and
             // did not add a track.
             EXPECT_EQ(udb_strk_count(), tracks + 1);
             udb_trk_hdr_rec hdr{};
             udb_trk_get_hdr(UDB_TRK_HDR, static_cast<std::uint8_t>(u32_at(r, 0) - 1), &hdr);
             EXPECT_EQ(hdr.colour, 3);
             EXPECT_EQ(hdr.display, 0);
         }},
        {"points appended", 10,
         [] {
             std::uint8_t track = 0;
             udb_strk_find_name(UDB_TRK_FIND, "Coast Walk", &track);
             return trk_points(track + 1u, 3, 3);
         },
         1, 0, 1,
         [](const Bytes &r, std::uint32_t) {
             // For code 10 it is 1 that means success, the opposite of code 4.
             EXPECT_EQ(r[0], 1);
             std::uint8_t track = 0;
             udb_strk_find_name(UDB_TRK_FIND, "Coast Walk", &track);
             udb_trk_hdr_rec hdr{};
             udb_trk_get_hdr(UDB_TRK_HDR, track, &hdr);
             EXPECT_EQ(hdr.count, 3);
         }},
        {"more points announced than sent: refused", 10,
         [] {
             std::uint8_t track = 0;
             udb_strk_find_name(UDB_TRK_FIND, "Coast Walk", &track);
             return trk_points(track + 1u, 5, 3);
         },
         1, 0, 0, nullptr},
        {"points for track 0: refused", 10, [] { return trk_points(0, 1, 1); }, 1, 0, 0, nullptr},
        {"points for track 255: refused", 10, [] { return trk_points(255, 1, 1); }, 1, 0, 0,
         nullptr},
        {"points for a storage index without a track: refused", 10,
         [] { return trk_points(UDB_STRK_MAX, 1, 1); }, 1, 0, 0, nullptr},
        {"track description", 7, [] { return u32s({trk_number("Coast Walk")}); }, 60, 0, 60,
         [](const Bytes &r, std::uint32_t) {
             EXPECT_EQ(r[0], 0);
             EXPECT_EQ(r[1], 3);
             EXPECT_EQ(u32_at(r, 4), 3u);
             EXPECT_EQ(text_at(r, 8), "Coast Walk");
         }},
        {"the active log's description", 7, [] { return u32s({0}); }, 60, 0, 60,
         [](const Bytes &r, std::uint32_t) {
             EXPECT_EQ(r[0], 9);
             EXPECT_EQ(r[1], 15);
             EXPECT_EQ(text_at(r, 8), "ACTIVE LOG");
         }},
        {"more points wanted than remain: the full length, the rest zero", 8,
         [] {
             // The request is track number, first point counted from 0, and number of points.
             // Starting at 1 with three points stored, two can be copied and the other three of
             // the five wanted stay zero.
             return u32s({trk_number("Coast Walk"), 1, 5});
         },
         120, 0, 120,
         [](const Bytes &r, std::uint32_t) {
             EXPECT_EQ(u32_at(r, 0), 0x1F000000u + 0x10000);
             EXPECT_EQ(u32_at(r, 8), 0u); // the time of a point put over the link
             EXPECT_FLOAT_EQ(f32_at(r, 16), 1e25f);
             EXPECT_EQ(u32_at(r, 24), 0x1F000000u + 0x20000);
             // Two points fill 48 of the 120 bytes, which leaves 3 * 24 = 72 zero bytes.
             EXPECT_EQ(Bytes(r.begin() + 48, r.end()), Bytes(72, 0));
         }},
        {"a million points wanted: at most 10000", 8,
         [] {
             // The length is capped by the request, not by the track: 10000 * 24 = 240000 bytes
             // are announced although the track has three points. The client asks for a single
             // byte, and the length still tells the full size.
             return u32s({trk_number("Coast Walk"), 0, 1000000});
         },
         1, 0, 10000 * 24, nullptr},
        {"track points of 13 bytes refused", 8, [] { return Bytes(13, 0); }, 1, 0, 0, nullptr},
        {"map products of the store: its detailed map's product file", 11,
         [] { return location(u"\\"); }, 1, 0, kAny,
         [](const Bytes &, std::uint32_t length) {
             // The expected size is worked out here from the same slot, so the step holds with or
             // without a product file. With no slot, or a file that cannot be read, an empty reply
             // is expected.
             std::unique_ptr<std::uint8_t[]> mps;
             std::uint32_t size = 0;
             const fil_slot slot = fil_slot_of_path(u"\\");
             if (slot == FIL_SLOT_NONE || !fil_read_slot_file(slot, mps, size))
                 size = 0;
             EXPECT_EQ(length, size);
         }},
        {"map products of a storage card that is not there: none", 11,
         [] { return location(u"\\Storage Card"); }, 1, 0, 0, nullptr},
        {"map products with 71 bytes refused", 11, [] { return Bytes(71, 0); }, 1, 0, 0, nullptr},
        {"code 13 changes nothing: the last reply stays another's", 13, [] { return Bytes{1}; }, 1,
         13, 0, nullptr},
        {"device hold of 3 bytes refused without reply", 0,
         [] {
             return Bytes{1, 0, 0};
         },
         0, 0, 0, nullptr},
        {"address of the wrong size refused", 12, [] { return Bytes(100, 0); }, 0, 0, 0, nullptr},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        const auto o = request(s.code, s.request(), s.out_size);
        // Fatal, because later steps depend on what this one stored and would fail for misleading
        // reasons.
        ASSERT_EQ(o.result, s.result);
        if (s.length != kAny) {
            EXPECT_EQ(o.length, s.length);
        }
        if (s.check)
            s.check(o.reply, o.length);
    }
    // The two are the cut name and the row of Qs; the refused uploads added nothing.
    EXPECT_EQ(udb_wpt_count(), before + 2);
}

TEST_F(RequestLink, AddressScreenHoldsTheSenderUntilItCloses) {
    Bytes address(ADDRESS_REC_SIZE, 0);
    const auto put = [&](int field, std::u16string_view text) {
        // Copies no terminator; the zero-filled record supplies it.
        std::memcpy(&address[ADDRESS_SLOTS[field].offset], text.data(), 2 * text.size());
    };
    put(0, u"12 Rue Grimaldi");
    put(1, u"Monaco");
    put(2, u"MC");
    put(3, u"98000");
    // The country fills its slot to the end without a terminator: read inside the slot.
    for (std::uint32_t i = 0; i < 51; ++i)
        std::memcpy(&address[234 + 2 * i], u"M", 2);
    // Sent directly and not through request(), which would wait for an outcome that does not come
    // before the screen is closed.
    peer.send(12, address, 0);
    HWND screen = nullptr;
    const auto number = [&] {
        WCHAR text[64] = {};
        GetWindowTextW(GetDlgItem(screen, FIND_ADDRESSES_NUMBER), text, 64);
        return std::u16string(text);
    };
    // The screen is up once it shows the street line's house number.
    ASSERT_TRUE(tessel::test::wait_until(
        [&] {
            // The window can exist before its fields are filled, so the wait asks for the number's
            // text as well. The null check comes first because number() uses `screen`.
            screen = FindWindowW(nullptr, u"Find Address");
            return screen && !number().empty();
        },
        [] { ce::clock::advance(10); }));
    // The screen is already showing, yet the sender has no answer: it is being held.
    EXPECT_FALSE(peer.has_outcome());
    EXPECT_EQ(number(), u"12");
    // Posted, so the call returns before the screen has handled it; the outcome has to be waited
    // for below.
    PostMessageW(screen, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(tessel::test::wait_until([&] { return peer.has_outcome(); },
                                         [] { ce::clock::advance(10); }));
    EXPECT_EQ(peer.receive().result, 0u);
}

// The client keeps the previous reply's mapping open (it has not read it yet, say): the next
// reply does not fit it and is not written, so the client finds no reply of its own.
TEST_F(RequestLink, ReplyThatDoesNotFitAHeldMappingIsNotWritten) {
    ASSERT_EQ(request(2, {}, 4).result, 0u);
    // A mapping of this name already exists, so this returns another handle to it at its present
    // size. That handle keeps the mapping alive when the others are closed.
    HANDLE held =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, u"SUNDRELFILEMAP");
    ASSERT_NE(held, nullptr);
    const auto o = request(3, u32s({0}), 312);
    EXPECT_EQ(o.result, 13u); // the mapping still holds the reply of code 2
    // With the last handle gone the mapping disappears, and the next reply can get one of its own
    // size.
    CloseHandle(held);
    EXPECT_EQ(request(3, u32s({0}), 312).result, 0u);
}

// On a full store the uploads stay in memory but are answered as failures, the user is told once,
// and everything is saved at the first save after room came back.
TEST_F(RequestLink, UploadsOnAFullStoreAnswerAnErrorAndAreSavedLater) {
    auto not_saved_boxes = [] {
        int n = 0;
        for (const auto &b : gwe::message_boxes())
            n += b.text == u"Waypoint Memory is Full";
        return n;
    };
    // Boxes from the start of the program must not count towards the single one expected.
    gwe::clear_message_boxes();
    // The waypoint file: a header, then a waypoint in 89 bytes (its size and its record).
    auto wpt_file_size = [&] {
        return program.ui.device().read_file(u"\\Morvex\\MORVEX_WPT.NVM").size();
    };
    // The header size below needs a file that has been written. With a size of 0 the unsigned
    // subtraction would wrap to a huge number.
    ASSERT_TRUE(tessel::test::wait_until([&] { return wpt_file_size() > 0; },
                                         [] { ce::clock::advance(10); }));
    const std::size_t header = wpt_file_size() - 89 * udb_wpt_count();
    program.ui.device().set_free_space(0);
    auto o = request(4, wpt_rec(85, 0x1F000000, 0x05000000, 1.0f, "Full One", ""), 1);
    ASSERT_EQ(o.length, 1u);
    EXPECT_EQ(o.reply[0], 3);
    // Waits because the box need not be up yet when the reply arrives.
    EXPECT_TRUE(tessel::test::wait_until([&] { return not_saved_boxes() == 1; },
                                         [] { ce::clock::advance(10); }));
    o = request(4, wpt_rec(85, 0x1F100000, 0x05000000, 1.0f, "Full Two", ""), 1);
    EXPECT_EQ(o.reply[0], 3);
    o = request(9, trk_desc(1, 2, "Full Walk"), 4);
    // 255 is code 9's failure answer, in place of a track number.
    EXPECT_EQ(u32_at(o.reply, 0), 255u);
    EXPECT_EQ(wpt_name_of("Full One"), "Full One"); // kept in memory
    EXPECT_EQ(wpt_name_of("Full Two"), "Full Two");
    EXPECT_EQ(not_saved_boxes(), 1);

    program.ui.device().set_free_space(std::nullopt);
    o = request(4, wpt_rec(85, 0x1F200000, 0x05000000, 1.0f, "Room Again", ""), 1);
    EXPECT_EQ(o.reply[0], 0);
    // The count includes the two waypoints that were answered with an error. Had the save written
    // only the newest one, the file would be 2 * 89 = 178 bytes short.
    EXPECT_EQ(wpt_file_size(), header + 89 * udb_wpt_count()); // all three uploads saved
    EXPECT_EQ(not_saved_boxes(), 1);
}

// Uploads that the stores could only keep as nonsense are refused with their own failure: a
// latitude beyond 90 degrees, a waypoint or track name that is not text, a track point off the
// globe. A pole itself is a position.
TEST_F(RequestLink, PositionsOffTheGlobeAndNamesThatAreNotTextAreRefused) {
    // A semicircle unit is 180 / 2^31 degrees, so 2^30 units are 90 degrees. The cases below test
    // both sides of the limit: 2^30 itself is accepted, -2^30 - 1 is refused.
    const std::int32_t north = 1 << 30;     // 90 degrees in semicircles
    const std::int32_t beyond = 1724500000; // 144.55 degrees
    const std::uint16_t waypoints = udb_wpt_count();
    struct Case {
        const char *what;
        Bytes record;
        std::uint8_t reply;
    } wpts[] = {
        {"144.55 degrees north", wpt_rec(85, beyond, 0, 0, "Far North", ""), 3},
        {"just beyond the south pole", wpt_rec(85, -north - 1, 0, 0, "Far South", ""), 3},
        {"a name of binary bytes", wpt_rec(85, 0, 0, 0, std::string("\x01\x02\x1b\x7f", 4), ""), 3},
        {"the north pole", wpt_rec(85, north, 0, 0, "North Pole", ""), 0},
    };
    for (const Case &c : wpts) {
        SCOPED_TRACE(c.what);
        const auto o = request(4, c.record, 1);
        ASSERT_EQ(o.length, 1u);
        EXPECT_EQ(o.reply[0], c.reply);
    }
    // Only the pole was added; a refused record leaves no trace in the store.
    EXPECT_EQ(udb_wpt_count(), waypoints + 1);
    EXPECT_EQ(wpt_name_of("North Pole"), "North Pole");

    const std::uint8_t tracks = udb_strk_count();
    auto o = request(9, trk_desc(1, 2, "Walk\x07\x08"), 4);
    EXPECT_EQ(u32_at(o.reply, 0), 255u);
    EXPECT_EQ(udb_strk_count(), tracks);
    o = request(9, trk_desc(1, 2, "Fine Walk"), 4);
    const std::uint32_t number = u32_at(o.reply, 0);
    // 255 would mean that there is no track to append to, and the rest of the test would check
    // nothing.
    ASSERT_NE(number, 255u);
    Bytes points = trk_points(number, 2, 2);
    // The header takes 8 bytes and the first point 24, so the second point starts at 32 with its
    // latitude.
    std::memcpy(&points[8 + 24], &beyond, 4); // the second point's latitude
    o = request(10, points, 1);
    ASSERT_EQ(o.length, 1u);
    // Unlike a request of the wrong length, which gets an empty reply, this one is well formed and
    // gets a one-byte failure.
    EXPECT_EQ(o.reply[0], 0);
    udb_trk_hdr_rec hdr{};
    ASSERT_EQ(udb_trk_get_hdr(UDB_TRK_HDR, static_cast<std::uint8_t>(number - 1), &hdr), UDB_OK);
    // The first point was valid on its own, but it is not kept either: one bad point refuses the
    // whole request.
    EXPECT_EQ(hdr.count, 0) << "no point of a refused request is stored";
}
