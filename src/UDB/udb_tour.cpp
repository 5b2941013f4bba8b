// Tour ordering of a route's vias: the order that makes the drive from the start through all of
// them short. Up to five vias are tried in every order; longer lists are built by farthest
// insertion. Distances are taken once into a table.

#include "UDB/udb.h"

#include "DBM/dbm.h"
#include "NAV/nav.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

constexpr float kLongest = 9.9e24f;

// Distances between the start (row 0) and the items (rows 1 to m).
class Table {
public:
    explicit Table(const std::vector<std::uint16_t> &wpts) : m_n(wpts.size()), m_d(m_n * m_n) {
        std::vector<utl_pos_sc> pos(m_n);
        for (std::size_t i = 0; i < m_n; ++i)
            if (dbm_wpt_get(11, wpts[i], &pos[i]) != 1)
                pos[i] = {0, 0};
        for (std::size_t i = 0; i < m_n; ++i)
            for (std::size_t j = i + 1; j < m_n; ++j) {
                float d = 0.0f;
                nav_geo_dist(&pos[i], &pos[j], &d, nullptr);
                m_d[i * m_n + j] = m_d[j * m_n + i] = d;
            }
    }
    // Between items a and b (0 the start, items from 1).
    float operator()(std::size_t a, std::size_t b) const { return m_d[a * m_n + b]; }

private:
    std::size_t m_n;
    std::vector<float> m_d;
};

// Every order of the items (the last one kept last with a fixed end); the first strictly shortest
// wins. Items are numbered from 1.
std::vector<std::size_t> exhaustive(const Table &d, std::size_t m, bool fixed_end) {
    std::vector<std::size_t> p(m), best(m);
    std::iota(p.begin(), p.end(), 1);
    best = p;
    float best_len = kLongest;
    const auto perm_end = fixed_end ? p.end() - 1 : p.end();
    do {
        float len = d(0, p[0]);
        bool cut = !(len < best_len);
        for (std::size_t k = 0; k + 1 < m && !cut; ++k) {
            len += d(p[k], p[k + 1]);
            cut = !(len < best_len);
        }
        if (!cut) {
            best_len = len;
            best = p;
        }
    } while (std::next_permutation(p.begin(), perm_end));
    return best;
}

// Farthest insertion: the item whose cheapest insertion is dearest goes in next.
std::vector<std::size_t> insertion(const Table &d, std::size_t m, bool fixed_end) {
    std::vector<std::size_t> tour;
    std::vector<bool> used(m + 1, false);
    std::size_t first = m;
    if (!fixed_end) {
        float far = -1.0f;
        for (std::size_t i = 1; i <= m; ++i)
            if (d(0, i) > far) {
                far = d(0, i);
                first = i;
            }
    }
    tour.push_back(first);
    used[first] = true;
    for (std::size_t round = 1; round < m; ++round) {
        float worst = -1.0f;
        std::size_t pick = 0, pick_at = 0;
        for (std::size_t p = 1; p <= m; ++p) {
            if (used[p])
                continue;
            float cheapest = d(p, 0) + d(p, tour[0]) - d(0, tour[0]);
            std::size_t at = 0;
            for (std::size_t k = 0; k + 1 < tour.size(); ++k) {
                const float c = d(p, tour[k]) + d(p, tour[k + 1]) - d(tour[k], tour[k + 1]);
                if (c < cheapest) {
                    cheapest = c;
                    at = k + 1;
                }
            }
            if (!fixed_end && d(p, tour.back()) < cheapest) {
                cheapest = d(p, tour.back());
                at = tour.size();
            }
            if (cheapest >= worst) {
                worst = cheapest;
                pick = p;
                pick_at = at;
            }
        }
        tour.insert(tour.begin() + static_cast<std::ptrdiff_t>(pick_at), pick);
        used[pick] = true;
    }
    return tour;
}

} // namespace

void udb_tour_optimize(std::uint16_t *list, std::uint32_t n, std::uint32_t start,
                       std::uint32_t end) {
    if (list == nullptr || n < 2 || start >= n)
        return;
    const bool fixed_end = end != UDB_TOUR_FREE_END && end < n && end != start;
    std::swap(list[0], list[start]);
    if (fixed_end)
        std::swap(list[n - 1], list[end == 0 ? start : end]);
    const std::vector<std::uint16_t> wpts(list, list + n);
    const Table d(wpts);
    const std::size_t m = n - 1;
    const std::vector<std::size_t> order =
        n < 7 ? exhaustive(d, m, fixed_end) : insertion(d, m, fixed_end);
    for (std::size_t i = 0; i < m; ++i)
        list[1 + i] = wpts[order[i]];
}
