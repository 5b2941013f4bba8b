/*
 * Answers feature-attribute requests from tables a test fills beforehand, keyed by map key, ref
 * and type. The object registers itself as the source when made and registers null when destroyed.
 * Query serves ids 120 and 121 from the paragraph chunks and other ids from the value lists,
 * noting ids and sizes as it goes. It refuses a map key that is zero or dropped before looking at
 * a table, while Text and PredictTides go straight to theirs.
 */
#include "support/featureattrs/feature_attrs.h"

#include <algorithm>
#include <bit>

namespace tessel::test {

mdb_obj_key feature_key(std::uint32_t ref, std::uint8_t type, std::uint32_t map_key) {
    mdb_obj_key k{};
    k.map_key = map_key;
    k.ref = ref;
    k.type = type;
    return k;
}

ScriptedFeatureAttrs::Bytes le_u16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
ScriptedFeatureAttrs::Bytes le_u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
ScriptedFeatureAttrs::Bytes le_f32(float v) {
    // The float's bit pattern is stored, not its rounded value: 1.0f is 0x3F800000 and gives 00 00
    // 80 3F.
    return le_u32(std::bit_cast<std::uint32_t>(v));
}

ScriptedFeatureAttrs::ScriptedFeatureAttrs() {
    cdp_feature_attrs_set(this);
}
ScriptedFeatureAttrs::~ScriptedFeatureAttrs() {
    cdp_feature_attrs_set(nullptr);
}

void ScriptedFeatureAttrs::set(const mdb_obj_key &key, std::uint32_t attr,
                               std::vector<Bytes> values) {
    // Replaces the attribute's whole list; values from an earlier call are not kept.
    values_[id_of(key)][attr] = std::move(values);
}

void ScriptedFeatureAttrs::set_text(const mdb_obj_key &key, std::uint32_t attr,
                                    const std::string &text, bool terminated) {
    Bytes b(text.begin(), text.end());
    if (terminated)
        b.push_back(0);
    set(key, attr, std::move(b));
}

void ScriptedFeatureAttrs::set_line(const mdb_obj_key &key, std::uint8_t kind, std::uint8_t mode,
                                    std::string text) {
    lines_[{id_of(key), kind, mode}] = std::move(text);
}

void ScriptedFeatureAttrs::set_paragraphs(const mdb_obj_key &key, std::vector<Chunk> chunks) {
    chunks_[id_of(key)] = std::move(chunks);
}

void ScriptedFeatureAttrs::set_tides(const mdb_obj_key &key, std::vector<tide_event> events) {
    tides_[id_of(key)] = std::move(events);
}

int ScriptedFeatureAttrs::Query(const mdb_obj_key &key, std::uint32_t count,
                                mdb_attr_req *requests) {
    // Sizes are kept for the latest query only, whereas asked_ grows over the object's whole life.
    last_sizes_.clear();
    if (!HasMap(key))
        return 1;
    const auto obj = values_.find(id_of(key));
    // Counts the requests per attribute within this call. With two values scripted and three
    // requests for the attribute, the first two are filled and the third sets status to 1; the
    // requests after it are still served.
    std::map<std::uint32_t, std::size_t> taken;
    int status = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        mdb_attr_req &r = requests[i];
        asked_.push_back(r.id);
        if (r.id == 120 || r.id == 121) {
            // The chunk walk keeps its place in the caller's state, behind the key copy.
            auto *q = static_cast<cdp_para_req *>(r.size);
            auto *a = static_cast<cdp_para_answer *>(r.value);
            last_sizes_.push_back(q->size);
            const auto c = chunks_.find(id_of(key));
            std::uint32_t at = 0;
            // Id 120 starts at chunk 0, and 121 goes on from the index saved in the state.
            if (r.id == 121)
                std::memcpy(&at, q->state + 16, sizeof at);
            if (c == chunks_.end() || at >= c->second.size()) {
                status = 1;
                continue;
            }
            const Chunk &ch = c->second[at];
            // Text is cut to the caller's size and gets a terminator only if room is left: with a
            // size of 8, five bytes are followed by a zero, but eight fill the buffer without one.
            const std::size_t n = std::min<std::size_t>(ch.text.size(), q->size);
            std::memcpy(a->text, ch.text.data(), n);
            if (n < q->size)
                a->text[n] = 0;
            a->more = ch.more;
            a->id = ch.id;
            ++at;
            // Saved after a 120 as well, so the 121 that follows reads chunk 1.
            std::memcpy(q->state + 16, &at, sizeof at);
            continue;
        }
        // A request without a size word counts as 0xFFFF, both in last_sizes_ and as the copy
        // limit.
        const std::uint16_t cap =
            r.size ? static_cast<const cdp_attr_size *>(r.size)->size : std::uint16_t{0xFFFF};
        last_sizes_.push_back(cap);
        if (obj == values_.end()) {
            status = 1;
            continue;
        }
        const auto attr = obj->second.find(r.id);
        const std::size_t n = taken[r.id]++;
        if (attr == obj->second.end() || n >= attr->second.size()) {
            status = 1;
            continue;
        }
        const Bytes &v = attr->second[n];
        // A value shorter than the limit leaves the rest of the caller's buffer as it was.
        std::memcpy(r.value, v.data(), std::min<std::size_t>(v.size(), cap));
    }
    return status;
}

std::string ScriptedFeatureAttrs::Text(const mdb_obj_key &key, std::uint8_t kind,
                                       std::uint8_t mode) {
    const auto it = lines_.find({id_of(key), kind, mode});
    return it == lines_.end() ? std::string() : it->second;
}

bool ScriptedFeatureAttrs::HasMap(const mdb_obj_key &key) {
    return key.map_key != 0 &&
           std::find(dropped_.begin(), dropped_.end(), key.map_key) == dropped_.end();
}

bool ScriptedFeatureAttrs::PredictTides(const mdb_obj_key &key, utl_time, std::uint32_t,
                                        tide_event *events, std::int32_t count) {
    const auto it = tides_.find(id_of(key));
    if (it == tides_.end())
        return false;
    // Copies at most count events and leaves later entries untouched; a key scripted with no
    // events still answers true.
    for (std::size_t i = 0; i < it->second.size() && i < static_cast<std::size_t>(count); ++i)
        events[i] = it->second[i];
    return true;
}

} // namespace tessel::test
