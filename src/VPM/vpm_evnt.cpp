// Voice phrases: a speech kind becomes a list of clips in the selected voice, built from the
// guidance state with each language's number and distance grammar, and queued for "VPM main".
//
// Lock order: a request takes the navigation semaphore first and the voice semaphore second.
// Navigation raises its guidance events while it holds its own lock, and a status request from
// the user-interface thread reads the guidance queries; with the other order those two would
// wait for each other.

#include "SYS/sys.h"
#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"

#include "CDP/CDP_Settings.h"
#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "NAV/nav.h"
#include "PVT/pvt.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Quiet period in tick units: quiet_since asks for strictly more than this, so a prompt exactly
// 5000 after the last status is still held back.
constexpr std::uint32_t kQuietMs = 5000;
constexpr float kEvntPi = 3.14159265358979f;

// Clip ids.
enum : std::uint16_t {
    C_TEST_TONE = 1,
    C_AND = 54,
    C_TONE_A = 57,
    C_ARRIVE_VIA = 59,
    C_ARRIVING = 60,
    C_BAT = 64,
    C_BEAR_LEFT = 65,
    C_BEAR_RIGHT = 66,
    C_BEEP = 67,
    C_FERRY = 68,
    C_CALCULATING = 69,
    C_CLICK = 70,
    C_CONTINUE = 71,
    C_DRIVE = 73,
    C_DRIVING = 74,
    C_ROUNDABOUT = 81,
    C_EXIT = 83,
    C_EXIT_LEFT = 84,
    C_EXIT_EN = 85,
    C_EXIT_RIGHT = 86,
    C_EXT_PWR = 87,
    C_FEET = 88,
    C_GPS_OFF = 98,
    C_IN = 105,
    C_KEEP_LEFT = 106,
    C_KEEP_RIGHT = 107,
    C_KM = 108,
    C_KMS = 109,
    C_LEAVE_FERRY = 110,
    C_LEFT = 111,
    C_LOST_SAT = 112,
    C_U_TURN = 113,
    C_METERS = 115,
    C_MILE = 116,
    C_MILES = 117,
    C_TONE_B = 118,
    C_OFF_ROUTE = 129,
    C_ON_LEFT = 136,
    C_ON_RIGHT = 137,
    C_POINT = 138,
    C_FI_AFTER = 139,
    C_HEADING = 140,
    C_DIST = 141,
    C_READY = 142,
    C_RECALCULATE = 143,
    C_RECALCULATING = 144,
    C_RIGHT = 145,
    C_SEARCHING = 146,
    C_SPACE = 158,
    C_TONE_C = 159,
    C_TAKE = 161,
    C_RAMP_AHEAD = 162,
    C_RAMP_LEFT = 163,
    C_RAMP_RIGHT = 164,
    C_TEN = 165,
    C_THEN = 166,
    C_THEN_TAKE = 167,
    C_TO_DEST = 176,
    C_TO_VIA = 179,
    C_TRIPLE = 180,
    C_TURN = 181,
    C_TURN_LEFT = 182,
    C_TURN_RIGHT = 183,
    C_SHARP_LEFT = 184,
    C_SHARP_RIGHT = 185,
    C_VIA = 190,
    C_WHEN_POSSIBLE = 192,
    C_FI_KMS = 24,
    C_FI_METERS = 25,
    C_FI_TEN = 44,
};

// The two sets of number words.
struct NumberWords {
    // A one that closes the number and a one that something follows have separate clips; the units
    // loop of evnt_number picks between them.
    std::uint16_t zero, one_final, one_nonfinal;
    std::uint16_t digit[10]; // 2..9 used
    std::uint16_t ten, eleven;
    std::uint16_t teen[10]; // 2..9: twelve .. nineteen
    // tens1 is the tens word standing alone or after a unit spoken first; tens2 is the form that a
    // following unit attaches to. Voice 3 takes tens2 only before 1 and 8.
    std::uint16_t tens1[10], tens2[10];
    std::uint16_t hundred, one_hundred, five_hundred, thousand, one_thousand;
};
// Clip ids for ordinary distances. The zeros at index 0 and 1 are placeholders: those digits are
// handled by their own fields and branches, so the slots are not looked up.
constexpr NumberWords kGeneral = {193,
                                  132,
                                  135,
                                  {0, 0, 189, 171, 96, 92, 151, 147, 76, 120},
                                  165,
                                  80,
                                  {0, 0, 186, 168, 97, 89, 152, 148, 77, 121},
                                  {0, 0, 187, 169, 94, 90, 153, 149, 78, 122},
                                  {0, 0, 188, 170, 95, 91, 154, 150, 79, 123},
                                  127,
                                  133,
                                  93,
                                  128,
                                  134};
// The same layout as kGeneral with other clips, reached through vpm_speak_number. Both tables must
// fill the fields in the same order, because evnt_number works on either one.
constexpr NumberWords kSecond = {53,
                                 32,
                                 35,
                                 {0, 0, 52, 48, 22, 18, 40, 36, 10, 26},
                                 44,
                                 14,
                                 {0, 0, 49, 45, 23, 15, 41, 37, 11, 27},
                                 {0, 0, 50, 46, 20, 16, 42, 38, 12, 28},
                                 {0, 0, 51, 47, 21, 17, 43, 39, 13, 29},
                                 30,
                                 33,
                                 19,
                                 31,
                                 34};

// Request state, under the voice semaphore.
struct Request {
    // Copied from the setting at the start of build, so one phrase keeps a single voice even if
    // the setting changes while it is being put together.
    std::uint16_t voice = VPM_NO_VOICE;
    // The tick values count only once the matching seen flag is set; the flags, not this start
    // value, tell quiet_since that nothing has been spoken yet.
    std::uint32_t last_status = 0x7FFFFFFF;
    std::uint32_t last_prepare = 0x7FFFFFFF;
    bool status_seen = false, prepare_seen = false;
};
Request g_req;
// Working list of the phrase under construction. build empties it first, and the building blocks
// below append to it through add, so they must run with the voice semaphore held.
vpm_clip_list g_list;
// Atomic because vpm_say reads it before it takes either semaphore.
std::atomic<bool> g_ready{false};

// ---------------------------------------------------------------------------------------------
// Navigation's own answers

constexpr std::uint8_t kEvntRoadPointKind = 10;
constexpr std::uint8_t kEvntKeyRequest = 7;

// What a maneuver of the followed route is: 0 a road point (with its junction's type and flag
// bits, 0 and 0 when its map record cannot be read), 1 an ordinary via, 2 the destination, 4 no
// waypoint.
std::uint8_t evnt_mnvr_info(std::uint16_t ordinal, std::uint8_t *type, std::uint8_t *flags) {
    *type = *flags = 0;
    if (ordinal == NAV_NONE)
        return 4;
    const std::uint16_t entry = nav_road_via_to_mnvr(ordinal);
    const std::uint16_t wpt = nav_road_mnvr_to_via(ordinal);
    if (entry == NAV_NONE || wpt == 0xFFFF)
        return 4;
    // The last maneuver is the destination (the count is of maneuvers, not list entries).
    const std::uint16_t last = nav_get_last_mnvr_idx();
    // An ordinal beyond the last one also counts as the destination. then_next can ask for that,
    // since it passes the current ordinal plus one without checking the range.
    if (last != NAV_NONE && ordinal >= last)
        return 2;
    if (dbm_wpt_get_kind(wpt) != kEvntRoadPointKind)
        return 1;
    mdb_obj_key key{};
    // The low five bits of the first key byte are the type and the top three the flags: 0x4F gives
    // type 15 and flags 0x40. A failed read still returns 0 with type 0, for which road_point says
    // nothing.
    if (dbm_wpt_get(kEvntKeyRequest, wpt, &key) == 1) {
        *type = key.data[0] & 0x1F;
        *flags = key.data[0] & 0xE0;
    }
    return 0;
}

// The initialisers are positional, so their order must follow the members of vpm_nav_view; two
// entries with the same signature could be swapped without a compile error.
const vpm_nav_view kDefaultView = {
    [] { nav_lock(); },
    [] { nav_unlock(); },
    [] { return nav_calc_is_active(); },
    [] { return nav_get_rte_kind(); },
    [] { return pvt_get_fix_type(); },
    [] { return pvt_get_status(); },
    [] { return sys_gps_mode_get(); },
    [](float *out) {
        // The heading is a signed 32-bit angle in which 2^31 stands for pi, so 0x40000000 becomes
        // pi/2 radians.
        std::int32_t h = 0;
        if (mmp_get_heading(&h, false) == MMP_NO_FIX)
            return false;
        *out = static_cast<float>(h) * kEvntPi / 2147483648.0f;
        return true;
    },
    [] { return nav_get_approach_flag(); },
    [] { return nav_road_at_last_mnvr(); },
    [] { return nav_road_was_on_route(); },
    [](float *out) { return nav_road_get_brg(0, out); },
    [] { return nav_road_get_next_via_ord(); },
    [](std::uint16_t ordinal, float *turn, float *distance) {
        float prev = 0, heading = 0;
        std::uint32_t time = 0;
        return nav_road_get_mnvr_dist(ordinal, &prev, &heading, turn, distance, &time);
    },
    evnt_mnvr_info,
    [](std::uint16_t ordinal, std::int16_t *angle) {
        // NAV_NONE is caught before the translation to a list entry, and a failed translation also
        // returns false. The arrival angle is read because the call delivers both, then dropped.
        const std::uint16_t entry = ordinal == NAV_NONE ? NAV_NONE : nav_road_via_to_mnvr(ordinal);
        std::int16_t arrival = 0;
        return entry != NAV_NONE && nav_road_get_mnvr_ids(entry, &arrival, angle);
    },
    [] { return nav_road_get_guid_flag(); },
    [] { return cdp_get_offroute_recalc(); },
    [] { return sys_set_get().cnvt[SYS_CNVT_DISTANCE]; },
};

std::atomic<const vpm_nav_view *> g_view{&kDefaultView};

// Loads the pointer anew at each call. Code that must pair two calls, such as lock and unlock,
// keeps the returned reference instead.
const vpm_nav_view &evnt_nav() {
    return *g_view.load();
}

// ---------------------------------------------------------------------------------------------
// Building blocks

void add(std::uint16_t id) {
    vpm_clip_append(id, &g_list);
}

bool english() {
    return g_req.voice == 0 || g_req.voice == 14;
}

std::uint8_t octant(float radians) {
    float eighths = 0;
    utl_cnvt_run(UTL_CNVT_CARDINAL, &eighths, &radians, UTL_TO_DISPLAY);
    const auto n = static_cast<std::int32_t>(eighths + 0.5f);
    return static_cast<std::uint8_t>(((n % 8) + 8) % 8);
}

void compass(std::uint8_t oct) {
    static constexpr std::uint16_t kWords[8] = {124, 125, 75, 156, 155, 157, 191, 126};
    if (oct < 8)
        add(kWords[oct]);
}

// Numbers 1 to 8 map to clips 2 to 9, one above the number because clip 1 is the test tone. Zero
// has clip 0, and anything else adds nothing.
void ordinal(int n) {
    if (n == 0)
        add(0);
    else if (n >= 1 && n <= 8)
        add(static_cast<std::uint16_t>(n + 1));
}

// A zero adds no clip, so callers can pass a digit of an empty group without testing it.
void digit_word(const NumberWords &w, char c) {
    if (c == '1')
        add(w.one_final);
    else if (c >= '2' && c <= '9')
        add(w.digit[c - '0']);
}

// The number words of a value: thousands, hundreds, tens and units as each voice orders them.
void evnt_number(float value, const NumberWords &w, bool second_set) {
    const std::uint16_t v = g_req.voice;
    char buf[64];
    // One decimal is printed in every case, so the text length tells the size of the number: 3
    // characters below ten, 4 for tens, 5 for hundreds and 6 for thousands. Each step below strips
    // its digit and shortens the length for the next.
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(value));
    std::string text = buf;
    if (text.size() > 6 && text[0] != '-') {
        // Beyond the groups: the digits before the last three as a number, "thousand", the rest.
        const std::size_t dot = text.find('.');
        // 12345.6 splits into "12" and "345.6", and the recursion speaks each part by the same
        // rules.
        const std::string high = text.substr(0, dot - 3);
        evnt_number(std::strtof(high.c_str(), nullptr), w, second_set);
        add(w.thousand);
        const float rest = std::strtof(text.substr(dot - 3).c_str(), nullptr);
        // A remainder under 0.05 would print as 0.0, and voices 3 and 6 would then say a zero
        // after "thousand".
        if (rest >= 0.05f)
            evnt_number(rest, w, second_set);
        return;
    }
    std::size_t len = text.size();
    // Set when the tens digit is not spoken as a complete word of its own; the units loop then
    // takes ten, eleven or a teen word instead of the plain digit.
    bool teen = false;
    if (len == 6) {
        // A leading one has a joined clip, so 1200 starts with one_thousand, while 3200 needs the
        // digit and then the thousand word.
        if (text[0] == '1') {
            add(w.one_thousand);
        } else {
            digit_word(w, text[0]);
            add(w.thousand);
        }
        text.erase(0, 1);
        --len;
    }
    if (len >= 5) {
        const char d = text[0];
        if (d == '1')
            add(w.one_hundred);
        else if (d == '5')
            add(w.five_hundred);
        else if (d != '0') {
            // A zero hundreds digit falls through in silence: 1034 goes from the thousand straight
            // to the tens.
            digit_word(w, d);
            add(w.hundred);
        }
        // Voice 9 puts "and" before the tens and units unless both are zero. It also does so when
        // the hundreds digit is zero, so 1034 gets "and" right after the thousand.
        if (v == 9 && !second_set && !(text[1] == '0' && text[2] == '0'))
            add(C_AND);
        text.erase(0, 1);
        --len;
    }
    // Taken before the tens digit is removed, since afterwards a two-digit number would have the
    // same length as a value below ten.
    const bool units_group = len == 3;
    // French joins a final one with "et" after the tens 20 to 60 only (vingt et un, but
    // quatre-vingt-un, cent un) and eleven after 60 only (soixante et onze, but onze,
    // quatre-vingt-onze).
    char tens = '0';
    if (len >= 4) {
        const char t = text[0], u = text[1];
        tens = t;
        // These voices speak the unit before the tens: 47 is seven, "and", forty. The early return
        // keeps the units loop from saying the seven again.
        if (v == 1 || v == 6 || v == 8) {
            if (t == '1') {
                teen = true;
            } else if (t >= '2' && t <= '9') {
                if (u != '0') {
                    if (u == '1')
                        add(w.one_final);
                    else
                        digit_word(w, u);
                    add(C_AND);
                }
                add(w.tens1[t - '0']);
                return;
            }
        } else {
            if (t == '1') {
                teen = true;
            } else if (t >= '2' && t <= '9') {
                // A round ten takes tens1, so 40 uses tens1[4] and 42 uses tens2[4]. Voice 3 keeps
                // tens1 for most units and changes form before 1 and 8.
                const bool first = u == '0' || (v == 3 && u != '1' && u != '8');
                add(first ? w.tens1[t - '0'] : w.tens2[t - '0']);
                // Voice 2 counts on from sixty and eighty: 75 is the tens word and then fifteen,
                // and 70 is the tens word and then ten.
                if (v == 2 && (t == '7' || t == '9'))
                    teen = true;
            }
        }
        text.erase(0, 1);
        --len;
    }
    // The decimal is spoken only for values below ten. 5.3 keeps all three characters, while 12.3
    // is cut to its unit and heard as twelve.
    const std::string left = units_group ? text : text.substr(0, 1);
    const std::size_t n = left.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = left[i];
        const char next = i + 1 < n ? left[i + 1] : '\0';
        if (c == '.') {
            // A zero decimal drops the point as well, so 5.0 is heard as plain five.
            if (next != '0')
                add(C_POINT);
        } else if (c == '0') {
            // With teen set, a zero unit completes ten (or seventy and ninety in voice 2).
            // Otherwise a zero is spoken only before the point and only by voices 3 and 6; the
            // others start 0.5 with the point.
            if (teen)
                add(w.ten);
            else if ((v == 3 || v == 6) && n >= 2 && next == '.')
                add(w.zero);
        } else if (c == '1') {
            if (teen) {
                if (v == 2 && tens == '7')
                    add(C_AND);
                add(w.eleven);
            } else if (n >= 2 && (next != '.' || (i + 2 < n && left[i + 2] == '0'))) {
                // Taken by 1.0 and by the last digit of 5.1. The one in 1.5 and a lone unit, as in
                // 21, go to the final form below.
                add(w.one_nonfinal);
            } else {
                if (v == 2 && tens >= '2' && tens <= '6')
                    add(C_AND);
                add(w.one_final);
            }
        } else if (c >= '2' && c <= '9') {
            add(teen ? w.teen[c - '0'] : w.digit[c - '0']);
        }
    }
}

// For these kinds the Finnish voice needs other number words and other unit clips. Both choices in
// vpm_speak_distance go through this test so that number and unit agree.
bool fi_kind(std::uint8_t kind) {
    return g_req.voice == 10 && (kind == 15 || kind == 16 || kind == 19);
}

} // namespace

// ---------------------------------------------------------------------------------------------

const vpm_nav_view &vpm_nav_default() {
    return kDefaultView;
}

// Null brings back the default view. Only the pointer is kept, so the view must stay alive for as
// long as it is set.
void vpm_nav_set(const vpm_nav_view *view) {
    g_view = view ? view : &kDefaultView;
}

// While this is false vpm_say returns 0 without building or queuing anything; vpm_build does not
// look at it.
void vpm_say_ready(bool ready) {
    g_ready = ready;
}

// Clearing the seen flags is what lets the next kind 0 or 11 through at once.
void vpm_reset_times() {
    g_req.last_status = g_req.last_prepare = 0x7FFFFFFF;
    g_req.status_seen = g_req.prepare_seen = false;
}

void vpm_clip_append(std::uint16_t id, vpm_clip_list *list) {
    vpm_clip_list loaded;
    vpm_load_clip(id, &loaded);
    // A clip that does not fit is dropped whole, not cut, so the phrase goes on without it and a
    // shorter clip may still fit later. Reaching VPM_CLIP_MAX exactly is allowed.
    if (list->count + loaded.count > VPM_CLIP_MAX) {
        vpm_clip_list_free(&loaded);
        return;
    }
    for (std::uint16_t i = 0; i < loaded.count; ++i)
        list->entries[list->count++] = loaded.entries[i];
    // The entries now belong to the target list; the temporary gives up its count so that it no
    // longer claims them.
    loaded.count = 0;
}

std::uint32_t vpm_clip_list_ms(const vpm_clip_list *list) {
    // Summed in 64 bits so that large clip sizes cannot overflow before the division. A total of
    // 8004 bytes gives 1001 ms, and 8003 gives 1000.
    std::uint64_t bytes = 0;
    for (std::uint16_t i = 0; i < list->count; ++i)
        bytes += list->entries[i].size;
    // 8000 bytes a second: 0.125 ms a byte, rounded to nearest.
    return static_cast<std::uint32_t>((bytes + 4) / 8);
}

void vpm_speak_number(float value, std::uint8_t) {
    evnt_number(value, kSecond, true);
}

// Rounds metres down to a speakable step and picks the unit clip to match. It relies on
// g_req.voice and adds to the global list, so it belongs inside a request.
void vpm_speak_distance(float d, std::uint8_t kind) {
    const std::uint16_t v = g_req.voice;
    float value = d;
    // Stays -1 when no unit is to follow: below 50 m, and for a conversion not handled below,
    // where the metres are spoken bare.
    int unit = -1;
    const std::uint8_t conv = evnt_nav().distance_unit();
    // Singular for 1.0, and in voice 3 also for 1.1 and 0.1. The value is a multiple of a tenth,
    // so each range stands for one spoken value and absorbs float error.
    auto statute_unit = [&](float x) {
        return (x >= 1.0f && x < 1.1f) ||
                       (v == 3 && ((x >= 1.1f && x < 1.2f) || (x >= 0.1f && x < 0.2f)))
                   ? C_MILE
                   : C_MILES;
    };
    if (d < 50.0f) {
        value = 0;
    } else if (conv == UTL_CNVT_KM) {
        if (d >= 1000.0f) {
            // Cut to tenths of a kilometre, not rounded: 1290 m gives 12 tenths and is spoken as
            // 1.2.
            value = std::trunc(d * 0.01f) * 0.1f;
            if ((value >= 1.0f && value < 1.1f) || (v == 1 && (kind == 15 || kind == 16)))
                unit = C_KM;
            else
                unit = fi_kind(kind) ? C_FI_KMS : C_KMS;
        } else {
            // Cut to steps of 50 m: 730 m gives 14 steps, spoken as 700.
            value = std::trunc(d * 0.02f) * 50.0f;
            unit = fi_kind(kind) ? C_FI_METERS : C_METERS;
        }
    } else if (conv == UTL_CNVT_MILES || conv == UTL_CNVT_NM) {
        if (d < 180.0f) {
            // Cut to hundreds of feet: 100 m is about 328 feet and is spoken as 300.
            value = std::trunc(d * 3.2808f * 0.01f) * 100.0f;
            unit = C_FEET;
        } else {
            // The factor yields tenths of the unit directly: 2000 m gives 12.4 for statute miles,
            // cut to 12 and spoken as 1.2.
            value = std::trunc(d * (conv == UTL_CNVT_MILES ? 0.0062137f : 0.0053996f)) * 0.1f;
            unit = statute_unit(value);
        }
    }
    if (fi_kind(kind))
        vpm_speak_number(value, kind);
    else
        evnt_number(value, kGeneral, false);
    if (unit >= 0)
        add(static_cast<std::uint16_t>(unit));
}

namespace {

struct Measures {
    float turn = 0, dist = 0;
    bool ok = false;
};

Measures measures(std::uint16_t ordinal) {
    Measures m;
    m.ok = ordinal != NAV_NONE && evnt_nav().mnvr_dist(ordinal, &m.turn, &m.dist);
    // Unreadable measures become zeros, which the phrases treat as a maneuver closer than 50 m
    // with no side. A missing ordinal is logged here too.
    if (!m.ok) {
        err_log("Warning: VPM/vpm_evnt maneuver measures unreadable");
        m.turn = m.dist = 0;
    }
    return m;
}

// A positive turn is to the right and a negative one to the left; zero names no side.
void side(float turn) {
    if (turn > 0)
        add(C_ON_RIGHT);
    else if (turn < 0)
        add(C_ON_LEFT);
}

// [in D]: "in" and the distance when it is 50 m or more; +F / +f the Finnish "after".
void in_d(float d, std::uint8_t kind, char fi = 0) {
    const bool spoken = d >= 50.0f;
    if (spoken) {
        add(C_IN);
        vpm_speak_distance(d, kind);
    }
    // 'F' adds the word even when the distance was too short to be spoken, 'f' only together with
    // a distance.
    if (g_req.voice == 10 && (fi == 'F' || (fi == 'f' && spoken)))
        add(C_FI_AFTER);
}

std::uint16_t by_turn(float turn) {
    return turn > 0 ? C_TURN_RIGHT : turn < 0 ? C_TURN_LEFT : C_CONTINUE;
}

// The top two flag bits give 0 to 3, and types 18 and 19 add 4: type 18 with flags 0x80 is 2 + 4 =
// 6. The result stays within the range that ordinal accepts.
int exit_number(std::uint8_t type, std::uint8_t flags) {
    return (flags >> 6 & 3) + (type == 18 || type == 19 ? 4 : 0);
}

void depart_compass(std::uint16_t ordinal) {
    // The angle is a signed 16-bit value in which 32768 stands for pi, so 16384 is pi/2. If it
    // cannot be read the compass word is left out.
    std::int16_t a = 0;
    if (evnt_nav().mnvr_depart(ordinal, &a))
        compass(octant(static_cast<float>(a) * kEvntPi / 32768.0f));
}

// The road-point phrase of a maneuver type, with (`d` >= 0) or without its distance.
void road_point(std::uint16_t ordinal, std::uint8_t type, std::uint8_t flags, float turn, float d,
                std::uint8_t kind, bool with_dist) {
    const std::uint16_t v = g_req.voice;
    // Without a distance the Finnish word is dropped along with it, whatever letter the case
    // passes.
    auto in = [&](char fi = 0) {
        if (with_dist)
            in_d(d, kind, fi);
    };
    switch (type) {
    case 1:
        in('F');
        add(C_BEAR_RIGHT);
        break;
    case 2:
        in('F');
        add(C_TURN_RIGHT);
        break;
    case 3:
        in('F');
        add(C_SHARP_RIGHT);
        break;
    case 4:
        if (!with_dist) {
            add(C_U_TURN);
        } else if (v == 9) {
            // Close to the U-turn, "when possible" takes the place of the distance; voice 9 puts
            // it after the maneuver and the other voices before it.
            if (d < 50.0f) {
                add(C_U_TURN);
                add(C_WHEN_POSSIBLE);
            } else {
                in();
                add(C_U_TURN);
            }
        } else if (d >= 50.0f) {
            in();
            add(C_U_TURN);
        } else {
            add(C_WHEN_POSSIBLE);
            add(C_U_TURN);
        }
        break;
    case 5:
        in('F');
        add(C_SHARP_LEFT);
        break;
    case 6:
        in('F');
        add(C_TURN_LEFT);
        break;
    case 7:
        in('F');
        add(C_BEAR_LEFT);
        break;
    case 8:
        if (!(flags & 0x40)) {
            in();
            add(C_CONTINUE);
        } else {
            in('f');
            add(C_RAMP_AHEAD);
        }
        break;
    case 10:
        in('f');
        // Bit 0x80 tells an exit from a ramp, and bit 0x40 selects the left side for both.
        if (!(flags & 0x80))
            add(flags & 0x40 ? C_RAMP_LEFT : C_RAMP_RIGHT);
        else
            add(flags & 0x40 ? C_EXIT_LEFT : C_EXIT_RIGHT);
        break;
    case 12:
        in();
        add(C_FERRY);
        break;
    case 13:
        in();
        add(C_LEAVE_FERRY);
        break;
    case 14:
        in();
        if (v == 9)
            add(C_DRIVE);
        add(C_ROUNDABOUT);
        break;
    case 15:
    case 18:
        in();
        add(C_EXIT_RIGHT);
        break;
    case 16:
    case 19:
        in();
        add(C_EXIT_LEFT);
        break;
    case 17:
        in('f');
        // Voices 1 and 8 put the compass direction before the noun, the others after it.
        if (v == 1 || v == 8) {
            depart_compass(ordinal);
            add(flags & 0x40 ? C_EXIT : C_TURN);
        } else {
            add(flags & 0x40 ? C_EXIT : C_TURN);
            depart_compass(ordinal);
        }
        break;
    case 22:
    case 23:
        // With no turn to either side the whole phrase is dropped, its distance included, so that
        // no distance is left without a maneuver.
        if (turn > 0) {
            in('f');
            add(C_TURN_RIGHT);
        } else if (turn < 0) {
            in('f');
            add(C_TURN_LEFT);
        }
        break;
    case 24:
        in('F');
        add(C_KEEP_LEFT);
        break;
    case 25:
        in('F');
        add(C_KEEP_RIGHT);
        break;
    default:
        break;
    }
}

void roundabout_exit(std::uint16_t lead, std::uint8_t type, std::uint8_t flags) {
    add(lead);
    ordinal(exit_number(type, flags));
    if (english())
        add(C_EXIT_EN);
    else
        add(type == 15 || type == 18 ? C_RIGHT : C_LEFT);
}

// The "then" description of a maneuver without its distance. `current`: the one being
// approached (kinds 15 and 16), else the one after it.
void then_phrase(std::uint16_t ordinal, bool current) {
    std::uint8_t type = 0, flags = 0;
    const std::uint8_t info = evnt_nav().mnvr_info(ordinal, &type, &flags);
    // The result is not checked: if the read fails, the turn keeps its zero, which by_turn reads
    // as "continue" and side as no side.
    float turn = 0, dist = 0;
    evnt_nav().mnvr_dist(ordinal, &turn, &dist);
    if (info == 1) {
        if (!current) {
            add(C_THEN);
            add(C_ARRIVE_VIA);
        } else if (evnt_nav().rte_kind() == 3) {
            add(C_THEN);
            add(by_turn(turn));
        } else if (evnt_nav().rte_kind() == 4) {
            add(C_TO_VIA);
        }
        return;
    }
    if (info == 2) {
        if (!current) {
            add(C_THEN);
            add(58);
        } else {
            add(C_TO_DEST);
        }
        side(turn);
        return;
    }
    if (info != 0)
        return;
    switch (type) {
    case 15:
    case 16:
    case 18:
    case 19:
        // An exit that is itself being approached adds nothing here. As the next maneuver it is
        // announced with its number, ahead of time.
        if (!current)
            roundabout_exit(C_THEN_TAKE, type, flags);
        return;
    case 8:
        // A type 8 maneuver without the ramp bit means going on ahead, so no "then" is added for
        // it.
        if (flags & 0x40) {
            add(C_THEN);
            add(C_RAMP_AHEAD);
        }
        return;
    case 22:
    case 23:
        add(C_THEN);
        if (turn != 0)
            add(turn > 0 ? C_TURN_RIGHT : C_TURN_LEFT);
        return;
    case 14:
        add(C_THEN);
        if (g_req.voice == 9) {
            add(C_DRIVE);
            if (current)
                add(C_FI_AFTER);
        }
        add(C_ROUNDABOUT);
        return;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 10:
    case 12:
    case 13:
    case 17:
    case 24:
    case 25:
        add(C_THEN);
        // The zero distance and kind are not used, because the last argument switches the distance
        // off.
        road_point(ordinal, type, flags, turn, 0, 0, false);
        return;
    default:
        return;
    }
}

void then_next() {
    const std::uint16_t cur = evnt_nav().next_mnvr();
    if (cur == NAV_NONE)
        return;
    std::uint8_t type = 0, flags = 0;
    // A roundabout brings in its follower even without the guidance flag, so the driver hears
    // which exit to take along with the roundabout itself.
    const bool roundabout = evnt_nav().mnvr_info(cur, &type, &flags) == 0 && type == 14;
    if (evnt_nav().guid_flag() || roundabout)
        then_phrase(static_cast<std::uint16_t>(cur + 1), false);
}

void then_current() {
    const std::uint16_t cur = evnt_nav().next_mnvr();
    if (cur != NAV_NONE)
        then_phrase(cur, true);
}

void arrival() {
    const std::uint16_t cur = evnt_nav().next_mnvr();
    float turn = 0, dist = 0;
    if (cur == NAV_NONE || !evnt_nav().mnvr_dist(cur, &turn, &dist))
        return;
    add(C_ARRIVING);
    side(turn);
}

} // namespace

// Speaks the next maneuver with its distance, choosing the wording by mnvr_info: destination, via
// or road point. With no maneuver nothing is added. The voice must already be set by build.
void vpm_speak_maneuver(std::uint8_t kind) {
    const std::uint16_t ordinal = evnt_nav().next_mnvr();
    const Measures m = measures(ordinal);
    std::uint8_t type = 0, flags = 0;
    const std::uint8_t info =
        ordinal == NAV_NONE ? 4 : evnt_nav().mnvr_info(ordinal, &type, &flags);
    const float d = m.dist;
    switch (info) {
    case 2:
        if (d < 50.0f) {
            add(C_ARRIVING);
        } else {
            // Kind 19 makes fi_kind true for voice 10, so the distance before "to destination"
            // uses the second number set whatever kind was asked for.
            vpm_speak_distance(d, g_req.voice == 10 ? 19 : kind);
            add(C_TO_DEST);
        }
        side(m.turn);
        break;
    case 1:
        if (evnt_nav().rte_kind() == 3) {
            in_d(d, kind, 'f');
            add(by_turn(m.turn));
        } else if (evnt_nav().rte_kind() == 4) {
            // With a side to name, the distance leads up to the via and the side closes the
            // phrase. Without one it is "in", the distance and the arrival. Route kinds other than
            // 3 and 4 say nothing here.
            if (m.turn == 0) {
                in_d(d, kind);
                add(C_ARRIVE_VIA);
            } else {
                if (d < 50.0f) {
                    add(C_VIA);
                } else {
                    vpm_speak_distance(d, kind);
                    add(C_TO_VIA);
                }
                side(m.turn);
            }
        }
        break;
    case 0:
        road_point(ordinal, type, flags, m.turn, d, kind, true);
        break;
    default:
        break;
    }
}

namespace {

// The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
// is 512.
bool quiet_since(bool seen, std::uint32_t at, std::uint32_t now) {
    return !seen || now - at > kQuietMs;
}

void status() {
    const vpm_nav_view &n = evnt_nav();
    // Stamped before anything is chosen, so whatever status ends up saying, kinds 0 and 11 stay
    // silent for the quiet period after it.
    g_req.last_status = tsk_get_tick();
    g_req.status_seen = true;
    if (n.calc_running()) {
        add(C_CALCULATING);
        return;
    }
    const bool fix = n.fix_type() >= 2;
    // Route kind 0 is handled as having no route, so only the receiver state or the direction of
    // travel is reported.
    if (n.rte_kind() == 0) {
        float h = 0;
        if (!fix)
            add(n.link_status() == 2 ? C_SEARCHING : C_GPS_OFF);
        else if (n.heading(&h)) {
            add(C_DRIVING);
            compass(octant(h));
        } else {
            add(n.gps_mode() == 2 ? C_GPS_OFF : C_READY);
        }
        return;
    }
    if (!fix) {
        add(C_SEARCHING);
        return;
    }
    if (n.approach_flag()) {
        arrival();
        return;
    }
    // Ordinary guidance covers the route up to its last maneuver. Once that is reached after
    // having been on the route, only distance and compass direction to the destination are given
    // below.
    if (!n.at_last_mnvr() || !n.was_on_route()) {
        vpm_speak_maneuver(14);
        then_next();
        return;
    }
    float brg = 0;
    if (!n.dest_bearing(&brg)) {
        add(C_OFF_ROUTE);
        return;
    }
    add(C_DRIVE);
    const std::uint16_t cur = n.next_mnvr();
    float turn = 0, dist = 0;
    if (cur != NAV_NONE && n.mnvr_dist(cur, &turn, &dist) && dist > 50.0f) {
        add(C_DIST);
        vpm_speak_distance(dist, 14);
    }
    add(C_HEADING);
    compass(octant(brg));
}

void route_start() {
    const vpm_nav_view &n = evnt_nav();
    float brg = 0;
    const bool have_brg = n.dest_bearing(&brg);
    float h = 0;
    // The heading is read only when there is a bearing to compare it with.
    const bool have_heading = have_brg && n.heading(&h);
    const std::uint16_t cur = n.next_mnvr();
    float turn = 0, dist = 0;
    if (cur == NAV_NONE || !n.mnvr_dist(cur, &turn, &dist))
        return;
    // "Continue" needs both directions known and in the same octant; otherwise the phrase starts
    // with "drive". Nothing has been added before this point, so the early return leaves no half
    // phrase.
    add(have_brg && have_heading && octant(h) == octant(brg) ? C_CONTINUE : C_DRIVE);
    if (dist >= 50.0f) {
        add(C_DIST);
        vpm_speak_distance(dist, 15);
    }
    if (have_brg) {
        add(C_HEADING);
        compass(octant(brg));
    }
    if (!(n.at_last_mnvr() && n.was_on_route()))
        then_current();
}

void tone(std::uint16_t id) {
    if (vpm_get_tones_on() == 1)
        add(id);
}

} // namespace

namespace {

// Builds the phrase of a kind into the global list (the voice semaphore held).
void build(std::uint8_t kind) {
    // Runs with both semaphores held by vpm_build or vpm_say. The prompt mode gates speech: at 0
    // most kinds give at most their tone, and the power, battery and satellite messages need 2 or
    // more.
    g_req.voice = vpm_get_voice();
    vpm_clip_list_free(&g_list);
    const std::uint8_t mode = vpm_get_prompt_mode();
    const std::uint32_t now = tsk_get_tick();
    const vpm_nav_view &n = evnt_nav();
    switch (kind) {
    case 0:
        // Tested before the tone, so a prompt that comes too soon after a status or a kind 11 is
        // dropped completely, sound included.
        if (!quiet_since(g_req.status_seen, g_req.last_status, now) ||
            !quiet_since(g_req.prepare_seen, g_req.last_prepare, now))
            break;
        tone(C_TONE_A);
        if (mode != 0) {
            vpm_speak_maneuver(0);
            then_next();
        }
        break;
    case 1:
        tone(C_TONE_A);
        if (mode != 0)
            arrival();
        break;
    case 2:
        tone(C_TONE_B);
        if (mode >= 2)
            add(C_BAT);
        break;
    case 3:
        add(C_BEEP);
        break;
    case 5:
        add(C_CLICK);
        break;
    case 7:
        add(C_TRIPLE);
        break;
    case 8:
        tone(C_TONE_B);
        if (mode >= 2)
            add(C_EXT_PWR);
        break;
    case 9:
        tone(C_TONE_B);
        break;
    case 10: {
        const std::uint8_t r = n.off_route();
        // Answer 3 silences tone and speech alike. Answers 1 and 2 add the recalculation words,
        // and other values leave the plain off-route message.
        if (r != 3)
            tone(C_TONE_B);
        if (mode != 0) {
            if (r != 3)
                add(C_OFF_ROUTE);
            if (r == 1) {
                add(C_SPACE);
                add(C_RECALCULATE);
            } else if (r == 2) {
                add(C_SPACE);
                add(C_RECALCULATING);
            }
        }
        break;
    }
    case 11: {
        if (!quiet_since(g_req.status_seen, g_req.last_status, now))
            break;
        tone(C_TONE_C);
        if (mode == 0)
            break;
        // Recorded only after the mode test, so a kind 11 that gave just its tone does not hold
        // back the kind 0 that follows.
        g_req.last_prepare = now;
        g_req.prepare_seen = true;
        std::uint8_t type = 0, flags = 0;
        const std::uint16_t cur = n.next_mnvr();
        // Roundabout exits are announced by number with "take" and no distance; other maneuvers
        // use the full phrase and what follows them.
        if (cur != NAV_NONE && n.mnvr_info(cur, &type, &flags) == 0 &&
            (type == 15 || type == 16 || type == 18 || type == 19)) {
            roundabout_exit(C_TAKE, type, flags);
        } else {
            vpm_speak_maneuver(11);
            then_next();
        }
        break;
    }
    case 12:
        if (mode != 0 && n.off_route() != 3)
            add(C_RECALCULATING);
        break;
    case 13:
        tone(C_TONE_B);
        if (mode >= 2)
            add(C_LOST_SAT);
        break;
    case 14:
        status();
        break;
    case 15:
        tone(C_TONE_C);
        if (mode != 0)
            route_start();
        break;
    case 16: {
        tone(C_TONE_C);
        if (mode == 0)
            break;
        add(C_DRIVE);
        const std::uint16_t cur = n.next_mnvr();
        float turn = 0, dist = 0;
        if (cur != NAV_NONE && n.mnvr_dist(cur, &turn, &dist)) {
            add(C_DIST);
            vpm_speak_distance(dist, 16);
        }
        then_current();
        break;
    }
    case 17:
        add(g_req.voice == 10 ? C_FI_TEN : C_TEN);
        break;
    case 20:
        add(C_TEST_TONE);
        break;
    default:
        // Kinds without a case leave the list empty, which vpm_say then measures as 0 ms.
        break;
    }
}

} // namespace

void vpm_build(std::uint8_t kind, vpm_clip_list *list) {
    // One reference serves both lock and unlock, so the pair reaches the same view even if
    // vpm_nav_set is called in between.
    const vpm_nav_view &n = evnt_nav();
    n.lock();
    vpm_voice_lock();
    build(kind);
    // The caller's old entries are released before new ones arrive, so the list passed in must be
    // in a valid state, empty or filled.
    vpm_clip_list_free(list);
    for (std::uint16_t i = 0; i < g_list.count; ++i)
        list->entries[list->count++] = g_list.entries[i];
    // The entries have moved to the caller; with the count left as it was, the next build would
    // free them a second time.
    g_list.count = 0;
    vpm_voice_unlock();
    n.unlock();
}

std::uint32_t vpm_say(std::uint8_t kind) {
    if (!g_ready)
        return 0;
    const vpm_nav_view &n = evnt_nav();
    n.lock();
    vpm_voice_lock();
    build(kind);
    std::uint32_t ms = 0;
    // Kind 18 has no phrase; it clears the list, queues nothing and returns 0.
    if (kind == 18) {
        vpm_clip_list_free(&g_list);
    } else {
        // Measured before the list is handed to the queue, while its entries are still as build
        // left them.
        ms = vpm_clip_list_ms(&g_list);
        vpm_queue_clip(&g_list);
    }
    // Released in the reverse order of taking. Both are held until the phrase is queued, because
    // another request would reuse g_list.
    vpm_voice_unlock();
    n.unlock();
    return ms;
}
