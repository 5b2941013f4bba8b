/*
 * Stands in for the map database's find and attribute calls, so that a searcher can be driven
 * against a numbered list set up by a test. Constructing a ScriptedFinds resets the shared script
 * and installs the two callbacks. A window find builds the view and places the cursor, steps and
 * progress queries then work on that view and cursor, and a one-pass find copies rows out and
 * drops the view. Both callbacks hold the same mutex while they use the script, and scripted_find
 * logs each call at its end, failed ones included.
 */
#include "support/searcher/find_script.h"

#include "CDP/CDP_MapFeature.h"
#include "MDB/mdb_find_req.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessel::test {

namespace {

FindScript g_find_script;
std::mutex g_mutex;

// Copies the type filter itself, since the recorded request bytes hold only pointers to it. Null
// types record nothing, whatever n says; null masks are recorded as all bits set, so that types
// and masks keep the same length.
void record_types(FindCall &call, std::uint32_t n, const std::uint16_t *types,
                  const std::uint32_t *masks) {
    for (std::uint32_t i = 0; types && i < n; ++i) {
        call.types.push_back(types[i]);
        call.masks.push_back(masks ? masks[i] : 0xFFFFFFFFu);
    }
}

// R must be the record that belongs to the request's code, since sizeof(R) bytes are read.
// Pointers inside it are copied as addresses, without what they point to.
template <class R> void record(FindCall &call, const void *req) {
    const auto *b = static_cast<const std::uint8_t *>(req);
    call.request.assign(b, b + sizeof(R));
}

std::string name_of(std::uint32_t ref) {
    const auto it = g_find_script.names.find(ref);
    return it != g_find_script.names.end() ? it->second : "ROW " + std::to_string(ref);
}

std::string short_name_of(std::uint32_t ref) {
    const auto it = g_find_script.short_names.find(ref);
    return it != g_find_script.short_names.end() ? it->second : name_of(ref);
}

// Takes a place in the view, not a ref: once the view is sorted by name the two differ.
void put_row(mdb_find_res *row, std::uint32_t at) {
    *row = script_key(at < g_find_script.view.size() ? g_find_script.view[at] : at);
}

// Relies on the request starting with its list pointer. Returns 1 for a null list, a scripted
// failure, or a text that sorts after the whole list.
int window_start(void *request, mdb_find_res *results, const char *text) {
    auto *list = *static_cast<mdb_find_list **>(request);
    g_find_script.view.clear();
    for (std::uint32_t ref = 0; ref < g_find_script.entries; ++ref)
        g_find_script.view.push_back(ref);
    g_find_script.cursor = 0;
    if (g_find_script.by_text) {
        // A name list in sort order, entered where the text would stand.
        std::stable_sort(
            g_find_script.view.begin(), g_find_script.view.end(),
            [](std::uint32_t a, std::uint32_t b) { return short_name_of(a) < short_name_of(b); });
        // With short names "BETA" for ref 0 and "ALPHA" for ref 1 the view is 1, 0, and the text
        // "B" passes "ALPHA" and leaves the cursor at 1. The order is by characters, so "ROW 10"
        // stands before "ROW 2".
        const std::string t = text ? text : "";
        while (g_find_script.cursor < g_find_script.view.size() &&
               short_name_of(g_find_script.view[g_find_script.cursor]) < t)
            ++g_find_script.cursor;
    }
    // Tested after the view is rebuilt, so even a failed start replaces the previous list.
    if (!list || g_find_script.fail_start || g_find_script.cursor >= g_find_script.view.size())
        return 1;
    if (g_find_script.keyless_first)
        mdb_obj_key_empty(results);
    else
        put_row(results, g_find_script.cursor);
    // The anchor gets the real key even if the row went out without one. The cursor stays on that
    // element, so a step of 0 then returns the same row with its key.
    list->set.anchor = script_key(g_find_script.view[g_find_script.cursor]);
    return 0;
}

int step(void *request, mdb_find_res *results) {
    auto *req = static_cast<mdb_find_step_req *>(request);
    if (g_find_script.view.empty())
        return 1;
    // Signed 64-bit arithmetic lets a backward step go below 0 before the clamp. With 10 rows, the
    // cursor at 8 and a step of 5, the target is 9 and moved is 1; a further step at the end still
    // succeeds, with moved 0.
    const std::int64_t last = static_cast<std::int64_t>(g_find_script.view.size()) - 1;
    const std::int64_t to =
        std::clamp<std::int64_t>(std::int64_t{g_find_script.cursor} + req->step, 0, last);
    *req->moved = static_cast<std::uint32_t>(std::llabs(to - g_find_script.cursor));
    g_find_script.cursor = static_cast<std::uint32_t>(to);
    put_row(results, g_find_script.cursor);
    return 0;
}

int one_pass(std::uint32_t cap, std::uint32_t *count, mdb_find_res *results) {
    if (g_find_script.fail_start)
        return 1;
    // Without a view, a step after a one-pass find fails and a progress query reports 16384.
    g_find_script.view.clear();
    for (std::uint32_t i = 0; i < cap && i < g_find_script.entries; ++i) {
        results[i] = script_key(i);
        *count = i + 1;
    }
    return 0;
}

int scripted_find(std::uint32_t code, mdb_find_blk *block, void *request, mdb_find_res *results) {
    // Held for the whole call, so that the cursor, the view and the temporary change of entries
    // below are not seen half done.
    std::lock_guard<std::mutex> lk(g_mutex);
    FindCall call;
    call.code = code;
    call.scope = block->scope;
    if (code & MDB_FIND_IDS)
        call.ids.assign(block->ids, block->ids + block->id_count);
    const std::uint32_t type = code & ~MDB_FIND_IDS;
    // Codes without a case below keep this failure, but are still logged.
    int rc = 1;
    switch (type) {
    case 0:
        record<mdb_find_step_req>(call, request);
        rc = step(request, results);
        break;
    case 0x10: {
        // Progress runs from 0 to 16384, which stands for the last row or no open list. With 4
        // rows, cursor 1 gives 1 * 16384 / 4 = 4096. Only these two bytes of results are written.
        std::uint16_t p = 16384;
        const std::size_t n = g_find_script.view.size();
        if (n && g_find_script.cursor + 1 < n)
            p = static_cast<std::uint16_t>(std::uint64_t{g_find_script.cursor} * 16384 / n);
        std::memcpy(results, &p, sizeof p);
        rc = g_find_script.fail_progress ? 1 : 0;
        break;
    }
    case 3:
        record<mdb_find_req03>(call, request);
        call.text = static_cast<mdb_find_req03 *>(request)->text;
        rc = window_start(request, results, call.text.c_str());
        break;
    case 4:
    case 14:
        record<mdb_find_name_req>(call, request);
        rc = window_start(request, results, "");
        break;
    case 10:
        record<mdb_find_text_req>(call, request);
        call.text = static_cast<mdb_find_text_req *>(request)->text;
        rc = window_start(request, results, call.text.c_str());
        break;
    case 11:
        record<mdb_find_req0b>(call, request);
        call.text = static_cast<mdb_find_req0b *>(request)->text;
        rc = window_start(request, results, call.text.c_str());
        break;
    case 12:
        record<mdb_find_type_req>(call, request);
        call.text = static_cast<mdb_find_type_req *>(request)->text;
        rc = window_start(request, results, call.text.c_str());
        break;
    case 15: {
        const auto *r = static_cast<mdb_find_req0f *>(request);
        record<mdb_find_req0f>(call, request);
        call.text = r->text;
        // window_start reads entries, so the variant's count is swapped in just for that call.
        // With 10 entries and 3 scripted for the variant, the view keeps refs 0 to 2 while entries
        // returns to 10 for later finds.
        const std::uint32_t all = g_find_script.entries;
        const auto variant = g_find_script.street_variants.find(r->variant);
        if (variant != g_find_script.street_variants.end())
            g_find_script.entries = variant->second;
        rc = window_start(request, results, call.text.c_str());
        g_find_script.entries = all;
        break;
    }
    case 2: {
        auto *r = static_cast<mdb_find_req02 *>(request);
        record<mdb_find_req02>(call, request);
        call.text = r->text;
        rc = one_pass(r->cap, r->count, results);
        break;
    }
    case 7: {
        auto *r = static_cast<mdb_find_req07 *>(request);
        record<mdb_find_req07>(call, request);
        rc = one_pass(r->cap, r->count, results);
        break;
    }
    case 21: {
        auto *r = static_cast<mdb_find_req15 *>(request);
        record<mdb_find_req15>(call, request);
        rc = one_pass(r->want, r->given, results);
        break;
    }
    case 23: {
        auto *r = static_cast<mdb_find_req17 *>(request);
        record<mdb_find_req17>(call, request);
        record_types(call, r->type_count, r->types, r->masks);
        rc = one_pass(r->want, r->given, results);
        break;
    }
    case 24:
    case 27: {
        auto *r = static_cast<mdb_find_req18 *>(request);
        record<mdb_find_req18>(call, request);
        record_types(call, r->type_count, r->types, r->masks);
        if (r->name)
            call.text = r->name;
        rc = one_pass(r->want, r->given, results);
        break;
    }
    default:
        break;
    }
    g_find_script.calls.push_back(std::move(call));
    return rc;
}

// Fails only for a key whose map_key is 0. The width written depends on the id: 8 bytes for 24, 4
// for 8 and 35, 2 for 25 and 92, 1 for 90; the caller's buffer must hold that much.
int scripted_attrs(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *req) {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (key->map_key == 0)
        return 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (req[i].id) {
        case 8: {
            const auto it = g_find_script.items.find(key->ref);
            const std::uint32_t n = it == g_find_script.items.end() ? 1 : it->second;
            std::memcpy(req[i].value, &n, sizeof n);
            break;
        }
        // Derived from the ref so that a test can tell which object a position came from: ref 3
        // gives 3000, 6000.
        case 24: {
            const std::int32_t pos[2] = {static_cast<std::int32_t>(key->ref * 1000),
                                         static_cast<std::int32_t>(key->ref * 2000)};
            std::memcpy(req[i].value, pos, sizeof pos);
            break;
        }
        case 25: {
            const std::uint16_t symbol = static_cast<std::uint16_t>(200 + key->ref % 10);
            std::memcpy(req[i].value, &symbol, sizeof symbol);
            break;
        }
        case 35:
            std::memset(req[i].value, 0, 4);
            break;
        case 90:
            *static_cast<std::uint8_t *>(req[i].value) = 3;
            break;
        case 92: {
            const std::uint16_t type = 0x2A00;
            std::memcpy(req[i].value, &type, sizeof type);
            break;
        }
        // Other ids are answered as text and need a size record; without one, or without a buffer,
        // the request is skipped and the call still succeeds.
        default: {
            const auto *size = static_cast<const mdb_attr_size *>(req[i].size);
            if (!size || !req[i].value)
                break;
            // Only the first request of a query gets the name; text requests after it get an empty
            // string.
            std::string text;
            if (i == 0)
                text = (size->options & (2u | 16u)) ? short_name_of(key->ref) : name_of(key->ref);
            // Cuts the text to the caller's size, terminator included.
            std::snprintf(static_cast<char *>(req[i].value), size->size, "%s", text.c_str());
            break;
        }
        }
    }
    return 0;
}

} // namespace

FindScript &find_script() {
    return g_find_script;
}

// The engine's callbacks take this mutex themselves and it is not recursive, so a thread must
// release it before it starts a find.
std::mutex &find_script_mutex() {
    return g_mutex;
}

// Takes no lock, because the callbacks call it with the mutex already held. The nonzero map_key is
// what makes scripted_attrs accept the key.
mdb_obj_key script_key(std::uint32_t ref) {
    mdb_obj_key k{};
    k.map_key = 0x10000;
    k.ref = ref;
    k.type = g_find_script.type;
    return k;
}

// Starts from a fresh script, so settings made through find_script() before this are lost; make
// them after construction.
ScriptedFinds::ScriptedFinds(std::uint32_t entries) {
    g_find_script = FindScript{};
    g_find_script.entries = entries;
    cdp_find_start_set(&scripted_find);
    cdp_attr_query_set(&scripted_attrs);
}

// The script itself stays, so the logged calls can still be read until the next construction.
ScriptedFinds::~ScriptedFinds() {
    cdp_find_start_set(nullptr);
    cdp_attr_query_set(nullptr);
}

} // namespace tessel::test
