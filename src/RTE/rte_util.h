// Route search engine: the small arithmetic that costs share (scaling by a 1024ths factor and
// adding, both held below the "forbidden" value) and the carving of 8-aligned blocks from the front
// of a caller's work area: cleared, left as they are, or map contexts that hold no map.
#pragma once

#include "MDB/mdb_map_empty.h"

#include <cstdint>
#include <cstring>

// (v x factor >> 10) + 1, held below 0xFFFFFFFF.
inline std::uint32_t mdb_rte_scale(std::uint32_t v, std::uint32_t factor) {
    const std::uint64_t r = ((std::uint64_t{v} * factor) >> 10) + 1;
    return r >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(r);
}

// A sum taken in 64 bits, held below 0xFFFFFFFF: the same as adding its terms one by one with
// mdb_rte_add, in any order (every term is below 2^32, so a sum of a few cannot wrap).
inline std::uint32_t mdb_rte_held(std::uint64_t r) {
    return r >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(r);
}

// a + b, held below 0xFFFFFFFF.
inline std::uint32_t mdb_rte_add(std::uint32_t a, std::uint32_t b) {
    return mdb_rte_held(std::uint64_t{a} + b);
}

inline std::uint8_t *mdb_rte_align8(std::uint8_t *p) {
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<std::uint8_t *>((v + 7) & ~std::uintptr_t{7});
}

// The next `bytes` of [at, end), 8-aligned and left as they are, with `at` moved past them; null
// (and `at` unchanged) when they do not fit.
inline std::uint8_t *mdb_rte_carve_raw(std::uint8_t *&at, std::uint8_t *end, std::uint64_t bytes) {
    std::uint8_t *p = mdb_rte_align8(at);
    if (p > end || bytes > static_cast<std::uint64_t>(end - p))
        return nullptr;
    at = p + bytes;
    return p;
}

// As mdb_rte_carve_raw, the block cleared.
inline std::uint8_t *mdb_rte_carve(std::uint8_t *&at, std::uint8_t *end, std::uint64_t bytes) {
    std::uint8_t *p = mdb_rte_carve_raw(at, end, bytes);
    if (p != nullptr)
        std::memset(p, 0, static_cast<std::size_t>(bytes));
    return p;
}

// A map context carved as mdb_rte_carve_raw carves, holding no map; opening one clears the rest.
inline mdb_map_ctx *mdb_rte_carve_map(std::uint8_t *&at, std::uint8_t *end) {
    auto *m = reinterpret_cast<mdb_map_ctx *>(mdb_rte_carve_raw(at, end, sizeof(mdb_map_ctx)));
    if (m != nullptr)
        mdb_map_ctx_empty(m);
    return m;
}
