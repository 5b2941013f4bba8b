/*
 * Answers the navigation questions behind the voice phrases from one scripted record. The
 * constructor clears the record and the lock counter before it installs the table of getters, so
 * the first question already meets the defaults; the destructor takes the table out again. Tests
 * edit the record through the reference from state(), and the getters read it live.
 */
#include "support/standin/guidance.h"

#include "NAV/nav.h"

#include <atomic>
#include <mutex>

namespace tessel::test::standin {

namespace {

GuidanceState g_state;
// Recursive, so that a thread already holding it can take it again without blocking itself.
std::recursive_mutex g_nav_lock;
std::atomic<int> g_locks{0};

// Null for an ordinal past the end of the list: with two maneuvers, 2 gives null.
const Maneuver *at(std::uint16_t ordinal) {
    return ordinal < g_state.maneuvers.size() ? &g_state.maneuvers[ordinal] : nullptr;
}

const vpm_nav_view kView = {
    [] {
        g_nav_lock.lock();
        ++g_locks;
    },
    [] { g_nav_lock.unlock(); },
    [] { return g_state.calculating; },
    [] { return g_state.rte_kind; },
    [] { return g_state.fix_type; },
    [] { return g_state.link_status; },
    [] { return g_state.gps_mode; },
    [](float *out) {
        if (g_state.heading)
            *out = *g_state.heading;
        return g_state.heading.has_value();
    },
    [] { return g_state.approach; },
    [] { return g_state.at_last; },
    [] { return g_state.was_on_route; },
    [](float *out) {
        if (g_state.dest_bearing)
            *out = *g_state.dest_bearing;
        return g_state.dest_bearing.has_value();
    },
    []() -> std::uint16_t { return at(g_state.next) ? g_state.next : NAV_NONE; },
    [](std::uint16_t ordinal, float *turn, float *distance) {
        const Maneuver *m = at(ordinal);
        if (!m || !m->readable)
            return false;
        *turn = m->turn;
        *distance = m->distance;
        return true;
    },
    [](std::uint16_t ordinal, std::uint8_t *type, std::uint8_t *flags) -> std::uint8_t {
        // Both outputs are written even without a maneuver, as zeros, with 4 as the answer.
        const Maneuver *m = at(ordinal);
        *type = m ? m->type : 0;
        *flags = m ? m->flags : 0;
        return m ? m->info : 4;
    },
    [](std::uint16_t ordinal, std::int16_t *angle) {
        const Maneuver *m = at(ordinal);
        if (m)
            *angle = m->depart;
        return m != nullptr;
    },
    [] { return g_state.close_follow; },
    [] { return g_state.off_route; },
    [] { return g_state.distance_unit; },
};

} // namespace

Guidance::Guidance() {
    g_state = GuidanceState{};
    g_locks = 0;
    vpm_nav_set(&kView);
}

Guidance::~Guidance() {
    vpm_nav_set(nullptr);
}

GuidanceState &Guidance::state() {
    return g_state;
}

int Guidance::locks() const {
    return g_locks;
}

} // namespace tessel::test::standin
