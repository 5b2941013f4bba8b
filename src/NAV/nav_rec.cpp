// The navigation's stored records: what was followed (0x1165, its older 14-byte form 0x1024),
// the road-class speeds (0x110D) and the guidance settings (0x1021). Every value read is
// checked; one out of range takes its default, is logged, and the record is written back.

#include "NAV/nav_int.h"

#include "NVM/nvm.h"

#include <cmath>
#include <cstring>

namespace {

constexpr nvm_tag_id kResumeTag = 0x1165;
// Only ever read and deleted here; writing always uses the newer tag.
constexpr nvm_tag_id kOldResumeTag = 0x1024;
constexpr nvm_tag_id kSpeedsTag = 0x110D;
constexpr nvm_tag_id kGuidTag = 0x1021;

constexpr float kDefaultSpeeds[NAV_SPEED_CLASSES] = {2.6822834f, 8.9409447f, 13.411418f,
                                                     17.881889f, 24.140553f, 28.611025f,
                                                     31.293308f, 35.763779f, 8.9409447f};

// Copying bytes avoids any alignment demand on the offset. The caller must ensure that the value
// lies wholly inside the buffer.
template <class T> T get(const std::uint8_t *b, std::size_t at) {
    T v{};
    std::memcpy(&v, b + at, sizeof v);
    return v;
}
template <class T> void put(std::uint8_t *b, std::size_t at, T v) {
    std::memcpy(b + at, &v, sizeof v);
}

// The bytes read of a tag's first record; 0 when there is none.
std::uint32_t read_tag(nvm_tag_id tag, void *buffer, std::uint32_t size, nvm_chunk_ref *ref) {
    // Folding "no record" into 0 lets callers tell absent, short and complete records apart by
    // length alone.
    const std::uint32_t n = nvm_read(tag, buffer, size, ref);
    return n == NVM_NONE ? 0 : n;
}

void write_tag(nvm_tag_id tag, const void *data, std::uint32_t size) {
    nvm_chunk_ref ref = nullptr;
    // The existing record's reference is looked up first and handed to the write along with the
    // new data.
    nvm_get(tag, &ref);
    nvm_write(tag, data, size, &ref);
}

nav_resume_rec resume_default() {
    return nav_resume_rec{0, NAV_NONE, 255, 0xFFFF, 0, 100.0f};
}

// Corrects what lies out of range; true when something was.
bool check_resume(nav_resume_rec *r) {
    // Each field is judged on its own, so one bad value doesn't cost the others. dest isn't
    // checked.
    const nav_resume_rec d = resume_default();
    bool bad = false;
    if (r->kind > 4)
        r->kind = d.kind, bad = true;
    // 255 lies outside the range 0 to 53 but is valid, being the default for no route.
    if (r->route > 53 && r->route != 255)
        r->route = d.route, bad = true;
    // NAV_NONE itself passes, as it means that there is no via.
    if (r->via > NAV_NONE)
        r->via = d.via, bad = true;
    if (r->advance > 2)
        r->advance = d.advance, bad = true;
    // Written as a negation so that NaN is rejected along with infinity, zero and negative radii.
    if (!(std::isfinite(r->radius) && r->radius > 0.0f))
        r->radius = d.radius, bad = true;
    return bad;
}

} // namespace

bool nav_resume_load(nav_resume_rec *out) {
    std::uint8_t b[20] = {};
    nvm_chunk_ref ref = nullptr;
    std::uint32_t n = read_tag(kResumeTag, b, sizeof b, &ref);
    nav_resume_rec r = resume_default();
    bool found = false;
    // The record is 16 bytes as saved; a longer one is accepted and its extra bytes are ignored.
    const bool from_new = n >= 16;
    if (from_new) {
        r.kind = b[0];
        r.via = get<std::uint16_t>(b, 2);
        r.route = b[4];
        r.dest = get<std::uint16_t>(b, 6);
        r.advance = b[8];
        r.radius = get<float>(b, 12);
        found = true;
    } else {
        if (n != 0)
            err_log("Navigation: resume record of %u bytes too short, not used\r\n",
                    static_cast<unsigned>(n));
        // Clears what a short record of the newer form may have left in the buffer before the
        // older one is read.
        std::memset(b, 0, sizeof b);
        ref = nullptr;
        n = read_tag(kOldResumeTag, b, 14, &ref);
        if (n >= 8) {
            // The older form: its kind is not taken over, so only the route named resumes.
            r.via = get<std::uint16_t>(b, 2);
            r.route = b[4];
            r.dest = get<std::uint16_t>(b, 6);
            // The last part may be absent: from 8 to 13 bytes the route is taken and advance keeps
            // its default.
            if (n >= 14)
                r.advance = b[12];
            found = true;
        } else if (n != 0) {
            err_log("Navigation: old resume record of %u bytes too short, not used\r\n",
                    static_cast<unsigned>(n));
        }
        // The older record goes even if it was too short to use; the save below leaves a record of
        // the newer form in its place.
        if (ref != nullptr)
            nvm_delete(ref);
    }
    const bool bad = check_resume(&r);
    if (bad)
        err_log("Navigation: resume record out of range, defaults taken\r\n");
    // Also runs when nothing was stored, so the next load finds a complete record.
    if (bad || !from_new)
        nav_resume_save(&r);
    *out = r;
    // The live copies are set here too, so a load takes effect without further calls.
    nav_block &g = nav_g();
    g.resume = r;
    g.advance = r.advance;
    g.arrival_radius = r.radius;
    return found;
}

void nav_resume_save(const nav_resume_rec *rec) {
    // The offsets must agree with those in nav_resume_load. Bytes 1, 5 and 9 to 11 are unused and
    // stay zero.
    std::uint8_t b[16] = {};
    b[0] = rec->kind;
    put<std::uint16_t>(b, 2, rec->via);
    b[4] = rec->route;
    put<std::uint16_t>(b, 6, rec->dest);
    b[8] = rec->advance;
    put<float>(b, 12, rec->radius);
    write_tag(kResumeTag, b, sizeof b);
}

void nav_resume_set_dest(std::uint16_t dest) {
    nav_block &g = nav_g();
    // The whole record is rewritten from g.resume, so that must already hold the loaded values.
    g.resume.dest = dest;
    nav_resume_save(&g.resume);
}

bool nav_road_speeds_load() {
    nav_block &g = nav_g();
    float s[NAV_SPEED_CLASSES] = {};
    nvm_chunk_ref ref = nullptr;
    const std::uint32_t n = read_tag(kSpeedsTag, s, sizeof s, &ref);
    // Only an exact length is accepted, so a change in the number of classes makes stored speeds
    // fall back to the defaults.
    if (n != sizeof s) {
        if (n != 0)
            err_log("Navigation: road speeds of %u bytes, defaults taken\r\n",
                    static_cast<unsigned>(n));
        std::memcpy(g.speeds, kDefaultSpeeds, sizeof g.speeds);
        // A record of the wrong length is replaced, but an absent one isn't created.
        if (n != 0)
            nav_road_speeds_save();
        return false;
    }
    bool bad = false;
    for (int i = 0; i < NAV_SPEED_CLASSES; ++i) {
        // Each class is corrected alone: a stored 0.2 for class 0 becomes 2.6822834 while the rest
        // are kept. NaN fails the test too.
        if (!(s[i] >= 0.5f && s[i] <= 100.0f)) {
            s[i] = kDefaultSpeeds[i];
            bad = true;
        }
        g.speeds[i] = s[i];
    }
    if (bad) {
        err_log("Navigation: road speeds out of range, defaults taken\r\n");
        nav_road_speeds_save();
    }
    return true;
}

void nav_road_speeds_save() {
    write_tag(kSpeedsTag, nav_g().speeds, sizeof nav_g().speeds);
}

namespace {

nav_guid_settings guid_default() {
    // Whatever isn't set below stays zero, so the switches are off and the other distances are 0.
    nav_guid_settings d{};
    d.dest_mode = d.turn_mode = 3;
    d.dest_time = 20;
    d.turn_time = 30;
    d.off_course_dist = 500.0f;
    d.accuracy_limit = 100.0f;
    return d;
}

bool check_guid(nav_guid_settings *s) {
    // dest_time and turn_time aren't checked, as any 32-bit value is accepted for them.
    const nav_guid_settings d = guid_default();
    bool bad = false;
    auto byte = [&](std::uint8_t &v, std::uint8_t max, std::uint8_t def) {
        if (v > max)
            v = def, bad = true;
    };
    auto dist = [&](float &v, float def) {
        // Zero is allowed here, unlike for the resume radius; NaN, infinity and negative values
        // are not.
        if (!(std::isfinite(v) && v >= 0.0f))
            v = def, bad = true;
    };
    byte(s->off_course_on, 1, d.off_course_on);
    byte(s->anchor_on, 1, d.anchor_on);
    byte(s->accuracy_on, 1, d.accuracy_on);
    byte(s->dest_mode, 3, d.dest_mode);
    byte(s->turn_mode, 3, d.turn_mode);
    dist(s->dest_dist, d.dest_dist);
    dist(s->turn_dist, d.turn_dist);
    dist(s->off_course_dist, d.off_course_dist);
    dist(s->anchor_radius, d.anchor_radius);
    dist(s->accuracy_limit, d.accuracy_limit);
    // Latitude and longitude, in radians, are reset together, since one half of a position is of
    // no use without the other.
    if (!(std::isfinite(s->anchor_lat) && std::fabs(s->anchor_lat) <= 1.5707964f &&
          std::isfinite(s->anchor_lon) && std::fabs(s->anchor_lon) <= 3.1415927f)) {
        s->anchor_lat = s->anchor_lon = 0.0f;
        bad = true;
    }
    return bad;
}

} // namespace

bool nav_guid_load() {
    nav_block &g = nav_g();
    std::uint8_t b[44] = {};
    nvm_chunk_ref ref = nullptr;
    const std::uint32_t n = read_tag(kGuidTag, b, sizeof b, &ref);
    // Defaults go into use at once; they are stored only to replace a record of the wrong length.
    if (n != sizeof b) {
        g.guid = guid_default();
        if (n != 0) {
            err_log("Navigation: guidance settings of %u bytes, defaults taken\r\n",
                    static_cast<unsigned>(n));
            nav_guid_save();
        }
        return false;
    }
    nav_guid_settings s{};
    s.off_course_on = b[0];
    s.anchor_on = b[1];
    s.dest_mode = b[2];
    s.turn_mode = b[3];
    s.dest_time = get<std::uint32_t>(b, 4);
    s.turn_time = get<std::uint32_t>(b, 8);
    s.dest_dist = get<float>(b, 12);
    s.turn_dist = get<float>(b, 16);
    s.off_course_dist = get<float>(b, 20);
    s.anchor_radius = get<float>(b, 24);
    s.anchor_lat = get<float>(b, 28);
    s.anchor_lon = get<float>(b, 32);
    s.accuracy_limit = get<float>(b, 36);
    s.accuracy_on = b[40];
    const bool bad = check_guid(&s);
    // Must precede the save, which writes from g.guid.
    g.guid = s;
    if (bad) {
        err_log("Navigation: guidance settings out of range, defaults taken\r\n");
        nav_guid_save();
    }
    return true;
}

void nav_guid_save() {
    const nav_guid_settings &s = nav_g().guid;
    // The layout mirrors nav_guid_load. Bytes 41 to 43 are padding that brings the record to the
    // 44 bytes the load insists on.
    std::uint8_t b[44] = {};
    b[0] = s.off_course_on;
    b[1] = s.anchor_on;
    b[2] = s.dest_mode;
    b[3] = s.turn_mode;
    put(b, 4, s.dest_time);
    put(b, 8, s.turn_time);
    put(b, 12, s.dest_dist);
    put(b, 16, s.turn_dist);
    put(b, 20, s.off_course_dist);
    put(b, 24, s.anchor_radius);
    put(b, 28, s.anchor_lat);
    put(b, 32, s.anchor_lon);
    put(b, 36, s.accuracy_limit);
    b[40] = s.accuracy_on;
    write_tag(kGuidTag, b, sizeof b);
}

float nav_road_default_speed(std::uint8_t cls) {
    // A class beyond the table uses its last entry, so class 12 gets 8.9409447.
    return kDefaultSpeeds[cls < NAV_SPEED_CLASSES ? cls : NAV_SPEED_CLASSES - 1];
}
