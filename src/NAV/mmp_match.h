// The map matcher of "MMP main": from one receiver fix and the nearest road segments around it,
// decides whether the vehicle is on a road and on which one. The matcher owns no map: its caller
// collects the candidate roads and publishes the records.
#pragma once

#include "MDB/mdb_rgn.h"
#include "NAV/nav.h"

#include <array>
#include <cstdint>

// The matched road.
struct mmp_road_rec {
    std::uint32_t road = 0xFFFFFFFF; // road-network reference
    std::uint32_t line = 0xFFFFFFFF; // line object reference
    std::uint16_t type = 0;          // map line type
    std::uint8_t reversed = 0;       // travel against the line's digitised direction
    std::uint32_t map_key = 0;
    std::uint16_t map_id = 0xFFFF;
};

// One receiver fix as the matcher reads it.
struct mmp_fix {
    bool valid = false;
    utl_pos_sc pos{};
    std::int32_t heading = 0; // course over ground, binary angle
    float speed = 0.0f;       // m/s
    float epe = 0.0f;         // horizontal error estimate, metres; non-finite when unknown
};

// The roads of the followed route the matcher favours; 0xFFFFFFFF none.
struct mmp_route_roads {
    std::uint32_t cur = 0xFFFFFFFF, next = 0xFFFFFFFF;
    std::uint8_t cur_class = 0, next_class = 0;
};

inline constexpr unsigned MMP_MAX_CANDS = 10;
inline constexpr std::uint32_t MMP_NONE = 0xFFFFFFFF;

struct mmp_track {
    std::uint8_t connected = 0;
    std::uint8_t seen = 0;
    std::uint8_t reversed = 0;
    std::uint8_t age = 0;
    std::uint8_t hold_off = 0;
    std::uint8_t boost_hold = 0;
    std::uint8_t cand = 0;
    float smoothed = 0.0f;
    float score = 0.0f;
    std::uint32_t road = MMP_NONE;
    std::int32_t bearing = 0;
};

// The results of one fix: what is published.
struct mmp_result {
    mmp_pos_rec pos{};
    mmp_road_rec road{};
    mdb_road_near near{};
};

// What the caller does with a fix after mmp_matcher::begin.
enum class mmp_step {
    off,   // publish the unmatched records
    skip,  // standing still: the published records stay as they are
    match, // collect candidates around search_point() and call core
};

// Finds the point of a line nearest to a position within a radius (semicircles): the line's
// record as a candidate; false when the line does not come that near. The caller of the matcher
// reads the map for it.
using mmp_relocate_fn = bool (*)(void *ctx, mdb_obj_id line, const utl_pos_sc &at,
                                 std::int32_t radius, mdb_road_near *out);

// Whether two roads of the road network meet; the caller of the matcher reads the map for it.
using mmp_connect_fn = bool (*)(void *ctx, std::uint32_t road_a, std::uint32_t road_b);

class mmp_matcher {
public:
    // How the matcher learns which roads meet the road the vehicle is on; without one no road
    // counts as connected.
    void set_connect(mmp_connect_fn fn, void *ctx) {
        connect_ = fn;
        connect_ctx_ = ctx;
    }
    // How the direction hold searches the matched line again ahead of the vehicle; without one
    // the hold never acts.
    void set_relocate(mmp_relocate_fn fn, void *ctx) {
        relocate_ = fn;
        relocate_ctx_ = ctx;
    }

    // Error radius, accuracy hysteresis, the switch, speed and standstill for one fix; fills the
    // unmatched records of the fix into out.
    mmp_step begin(const mmp_fix &fix, bool matching_on, mmp_result *out);

    // Search radius, point and acceptance radius for this fix.
    std::int32_t search_radius(bool detail, bool last_on_road) const;
    utl_pos_sc search_point() const;
    std::int32_t accept_radius(bool detail, std::uint16_t product, bool last_on_road) const;

    // Scores the candidates (nearest first), updates the tracks and selects the road; out holds
    // the unmatched records of begin and receives the match. last is the published result.
    void core(const mdb_road_near *cands, unsigned n, bool detail, std::uint16_t product,
              const mmp_route_roads &route, const mmp_result &last, mmp_result *out);

    // Forgets every track and the offset; the vehicle counts as lost.
    void reset();

    bool accurate() const { return accurate_; }
    bool lost() const { return lost_ != 0; }
    std::uint8_t direction_held() const { return hold_; }
    std::int32_t error_radius() const { return err_radius_; }
    const std::array<mmp_track, MMP_MAX_CANDS> &tracks() const { return tracks_; }
    utl_pos_sc offset() const { return offset_; }

    // The weight of the standard normal distribution's half-sigma band index (0 to 7).
    static float weight(unsigned band);

private:
    std::int32_t err_radius_ = 13396;
    bool accurate_ = false;
    bool have_ref_ = false;
    float speed_ = 0.0f;
    float mph_ = 0.0f;
    utl_pos_sc ref_{};
    std::int32_t ref_heading_ = 0;
    utl_pos_sc offset_{};
    std::uint8_t lost_ = 1;
    std::uint32_t cur_road_ = MMP_NONE; // the road the vehicle is on
    std::array<mmp_track, MMP_MAX_CANDS> tracks_{};
    std::uint8_t hold_ = 0; // fixes the direction of travel on the matched line was held
    mmp_relocate_fn relocate_ = nullptr;
    void *relocate_ctx_ = nullptr;

    mmp_connect_fn connect_ = nullptr;
    void *connect_ctx_ = nullptr;

    void hold_direction(mdb_road_near *c, const mmp_result &last);
    void connect_tracks();
};
