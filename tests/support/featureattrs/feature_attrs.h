// A scripted feature-attribute source: what the map "holds" for each object key, as values of
// attribute ids, one-line texts by kind and mode, paragraph chunks and tide events. Installed
// while it lives.
#pragma once

#include "CDP/CDP_FeatureDetails.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tessel::test {

mdb_obj_key feature_key(std::uint32_t ref, std::uint8_t type, std::uint32_t map_key = 0x1234);

class ScriptedFeatureAttrs : public CDP_FeatureAttrs {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Chunk {
        std::string text;
        std::uint8_t more;
        std::uint8_t id;
    };

    ScriptedFeatureAttrs();
    ~ScriptedFeatureAttrs() override;
    ScriptedFeatureAttrs(const ScriptedFeatureAttrs &) = delete;
    ScriptedFeatureAttrs &operator=(const ScriptedFeatureAttrs &) = delete;

    // The values of an attribute: the n-th request of it in one query takes the n-th value; a
    // query asking for more values than scripted is not served.
    void set(const mdb_obj_key &key, std::uint32_t attr, std::vector<Bytes> values);
    void set(const mdb_obj_key &key, std::uint32_t attr, Bytes value) {
        set(key, attr, std::vector<Bytes>{std::move(value)});
    }
    // A text with its end (or without, when `terminated` is false).
    void set_text(const mdb_obj_key &key, std::uint32_t attr, const std::string &text,
                  bool terminated = true);
    template <class T> void set_value(const mdb_obj_key &key, std::uint32_t attr, T v) {
        Bytes b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        set(key, attr, std::move(b));
    }
    void set_line(const mdb_obj_key &key, std::uint8_t kind, std::uint8_t mode, std::string text);
    void set_paragraphs(const mdb_obj_key &key, std::vector<Chunk> chunks);
    void set_tides(const mdb_obj_key &key, std::vector<tide_event> events);
    // Keys of maps that are not loaded.
    void drop_map(std::uint32_t map_key) { dropped_.push_back(map_key); }

    // Every attribute id asked, in order.
    const std::vector<std::uint32_t> &asked() const { return asked_; }
    // The size words of the requests of the last query.
    const std::vector<std::uint16_t> &last_sizes() const { return last_sizes_; }

    int Query(const mdb_obj_key &key, std::uint32_t count, mdb_attr_req *requests) override;
    std::string Text(const mdb_obj_key &key, std::uint8_t kind, std::uint8_t mode) override;
    bool HasMap(const mdb_obj_key &key) override;
    bool PredictTides(const mdb_obj_key &key, utl_time day_start, std::uint32_t offset,
                      tide_event *events, std::int32_t count) override;

private:
    using Id = std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>;
    static Id id_of(const mdb_obj_key &key) { return {key.map_key, key.ref, key.type}; }

    std::map<Id, std::map<std::uint32_t, std::vector<Bytes>>> values_;
    std::map<std::tuple<Id, std::uint8_t, std::uint8_t>, std::string> lines_;
    std::map<Id, std::vector<Chunk>> chunks_;
    std::map<Id, std::vector<tide_event>> tides_;
    std::vector<std::uint32_t> dropped_;
    std::vector<std::uint32_t> asked_;
    std::vector<std::uint16_t> last_sizes_;
};

// Little-endian bytes of values.
ScriptedFeatureAttrs::Bytes le_f32(float v);
ScriptedFeatureAttrs::Bytes le_u16(std::uint16_t v);
ScriptedFeatureAttrs::Bytes le_u32(std::uint32_t v);

} // namespace tessel::test
