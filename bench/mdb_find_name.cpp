// Speed of the finds by name as a user types: Harrisburg's street and point names typed letter by
// letter (1 to 6 letters; one find per name, its handle set kept between the letters), each
// keystroke a first find through the dispatcher and a window of 10 rows (9 steps), through
// Harrisburg's product index and, for streets, in its detailed map alone. p50 and p99 of a
// keystroke are reported (aim: p99 within a 16-ms frame), beside an indexed SQLite range query for
// the same prefixes over the names' ICU sort keys (10 rows), timed in the same loop (the ratio is
// reported; aim within 10x).

#include "MDB/mdb_find_name.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "mapimg/srt_icu.h"

#include "mdr_world.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using Clock = std::chrono::steady_clock;
constexpr mdb_map_id kHarrisburg = 0x8001;

// The names of a section of Harrisburg's index, each once, with an in-memory SQLite table of
// their ICU sort keys under an index.
struct Names {
    std::vector<std::string> text;
    std::unique_ptr<icu::Collator> coll;
    sqlite3 *db = nullptr;
    sqlite3_stmt *query = nullptr;

    explicit Names(unsigned section) {
        Indexes ix(1, false);
        mdb_mdr_ctx *x = &ix.x[0];
        for (std::uint32_t n = 1; n <= x->sect[section].count; ++n) {
            char buf[MDB_SRCH_KEY] = {};
            int rc = 1;
            if (section == 7) {
                mdb_mdr_street s{};
                rc = mdb_mdr_rd_str_rec(x, &s, n, 0);
                if (rc == 0)
                    rc = mdb_mdr_rec_name(x, &s, MDB_MDR_K_PART, buf, sizeof buf,
                                          MDB_LBL_O_SHIELD | MDB_LBL_O_ABBR);
            } else {
                rc = mdb_mdr_rec_name(x, &n, MDB_MDR_K_S11, buf, sizeof buf, 0);
            }
            if (rc != 0)
                std::abort();
            text.emplace_back(buf);
        }
        std::sort(text.begin(), text.end());
        text.erase(std::unique(text.begin(), text.end()), text.end());
        UErrorCode status = U_ZERO_ERROR;
        coll.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || sqlite3_open(":memory:", &db) != SQLITE_OK)
            std::abort();
        sqlite3_exec(db, "CREATE TABLE names(key BLOB, name TEXT); BEGIN;", nullptr, nullptr,
                     nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO names VALUES(?, ?)", -1, &ins, nullptr);
        for (const std::string &t : text) {
            const std::string k = key(t);
            sqlite3_bind_blob(ins, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, t.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT; CREATE INDEX by_key ON names(key);", nullptr, nullptr, nullptr);
        if (sqlite3_prepare_v2(db, "SELECT name FROM names WHERE key >= ? ORDER BY key LIMIT 10",
                               -1, &query, nullptr) != SQLITE_OK)
            std::abort();
    }
    ~Names() {
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
    Names(const Names &) = delete;
    Names &operator=(const Names &) = delete;

    std::string key(const std::string &cp1252) const {
        const std::u16string u = tessel::mapimg::cp1252_to_utf16(cp1252);
        const icu::UnicodeString s(u.data(), static_cast<std::int32_t>(u.size()));
        std::string out(256, '\0');
        std::int32_t len = coll->getSortKey(s, reinterpret_cast<std::uint8_t *>(out.data()),
                                            static_cast<std::int32_t>(out.size()));
        if (len > static_cast<std::int32_t>(out.size())) {
            out.resize(static_cast<std::size_t>(len));
            len = coll->getSortKey(s, reinterpret_cast<std::uint8_t *>(out.data()), len);
        }
        out.resize(static_cast<std::size_t>(len > 0 ? len - 1 : 0));
        return out;
    }
    // The 10 rows at the prefix: its sort key computed and the range read.
    int rows(const std::string &prefix) const {
        const std::string k = key(prefix);
        sqlite3_bind_blob(query, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
        int n = 0;
        while (sqlite3_step(query) == SQLITE_ROW)
            n += sqlite3_column_bytes(query, 0) > 0;
        sqlite3_reset(query);
        return n;
    }
};

// The detailed map of Harrisburg: the loaded map with the longest road-name list.
mdb_map_id detailed_map() {
    mdb_map_id best = MDB_NO_MAP;
    std::uint32_t most = 0;
    mdb_map_ctx *ctx = world().ctx.get();
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3)) {
        if (mdb_map_is_idx(id) || mdb_map_open(ctx, id) != 0)
            continue;
        if (ctx->net.sorted_count > most) {
            most = ctx->net.sorted_count;
            best = id;
        }
        mdb_map_close(ctx);
    }
    return best;
}

std::int64_t pct(std::vector<std::int64_t> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Keystrokes of the names' first 1-6 letters in turn: list 0 streets, 1 points; form 0 through
// the index, 1 in the detailed map (streets only).
void BM_Typing(benchmark::State &state) {
    const bool points = state.range(0) != 0;
    const bool one_map = state.range(1) != 0;
    world();
    static Names streets(7), pts(11);
    const Names &names = points ? pts : streets;
    std::vector<std::string> typed;
    for (const std::string &t : names.text)
        for (std::size_t len = 1; len <= std::min<std::size_t>(6, t.size()); ++len)
            typed.push_back(t.substr(0, len));
    const mdb_map_id map = one_map ? detailed_map() : kHarrisburg;
    mdb_obj_key scope{};
    mdb_map_get_info(map, &scope);
    mdb_map_id ids[1] = {kHarrisburg};
    std::vector<std::int64_t> ours, peer;
    std::size_t i = 0;
    std::uint32_t empty = 0;
    // One find for each name typed: its handle set kept from the first letter on.
    mdb_find_list list{};
    for (auto _ : state) {
        const std::string &t = typed[i++ % typed.size()];
        if (t.size() == 1 || list.set.magic != MDB_HDL_MAGIC) {
            mdb_find_hdl_free(&list.set);
            list = mdb_find_list{};
            mdb_find_hdl_init(&list.set);
        }
        mdb_find_res row[1] = {};
        mdb_find_blk blk{};
        const auto t0 = Clock::now();
        const auto len = static_cast<std::uint8_t>(t.size());
        int rc = 1;
        if (one_map) {
            blk.scope = scope;
            mdb_find_req0f req{&list, 0, t.c_str(), nullptr, nullptr, 0, len};
            rc = mdb_find_start(0xF, &blk, &req, row);
        } else {
            blk.ids = ids;
            blk.id_count = 1;
            if (points) {
                mdb_find_type_req req{&list, 0, t.c_str(), 0, nullptr, nullptr, len};
                rc = mdb_find_start(0x400C | MDB_FIND_IDS, &blk, &req, row);
            } else {
                mdb_find_req0f req{&list, 0, t.c_str(), nullptr, nullptr, 0, len};
                rc = mdb_find_start(0x400F | MDB_FIND_IDS, &blk, &req, row);
            }
        }
        for (int k = 0; k < 9 && rc == 0; ++k) {
            std::uint32_t moved = 0;
            mdb_find_step_req st{&list.set.anchor, 1, &moved};
            mdb_find_blk b{};
            if (!one_map) {
                b.ids = ids;
                b.id_count = 1;
            }
            rc = mdb_find_start(one_map ? 0 : MDB_FIND_IDS, &b, &st, row);
            if (moved == 0)
                break;
        }
        empty += rc != 0;
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(names.rows(t));
        const auto t2 = Clock::now();
        ours.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        peer.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
    }
    mdb_find_hdl_free(&list.set);
    const auto us = [](std::int64_t ns) { return static_cast<double>(ns) / 1000.0; };
    state.counters["p50_us"] = us(pct(ours, 0.5));
    state.counters["p99_us"] = us(pct(ours, 0.99));
    state.counters["sqlite_p50_us"] = us(pct(peer, 0.5));
    state.counters["sqlite_p99_us"] = us(pct(peer, 0.99));
    const std::int64_t peer_p50 = pct(peer, 0.5);
    state.counters["ratio_p50"] =
        peer_p50 ? static_cast<double>(pct(ours, 0.5)) / static_cast<double>(peer_p50) : 0.0;
    state.counters["failed"] = empty;
}
BENCHMARK(BM_Typing)
    ->ArgNames({"points", "one_map"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
