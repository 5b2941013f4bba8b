// One map object as the user interface names it: its persistent key, the text role it plays
// (the kind) and the last text built for that role. Texts are built on demand from the map
// database's attributes of the object.
#pragma once

#include "MDB/mdb.h"
#include "UTL/utl.h"

#include <cstdint>

// The attribute query the records and the searcher ask through: the map database's unless a
// test installs its own (null puts the map database's back).
using cdp_attr_query_fn = int (*)(const mdb_obj_key *key, std::uint32_t count,
                                  mdb_attr_req *requests);
void cdp_attr_query_set(cdp_attr_query_fn fn);
int cdp_attr_query(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests);

struct CDP_MapFeature {
    // The longest text a record holds (the buffer keeps one more byte for the NUL).
    static constexpr unsigned kTextMax = 150;
    // The kind of a record that only carries a key for the attribute getters.
    static constexpr std::uint8_t kKeyOnly = 21;

    mdb_obj_key key;
    std::uint8_t kind;
    char text[kTextMax + 1];

    // Sets the kind, clears the text and copies the key (null: the empty key).
    static CDP_MapFeature *Init(CDP_MapFeature *rec, const mdb_obj_key *key, std::uint8_t kind);
    // Copies the key, sets the kind and empties the text.
    static void SetKey(CDP_MapFeature *rec, const mdb_obj_key &key, std::uint8_t kind);
    // The one-line text of the kind in a mode (0-3), the extra request flags OR-ed into every
    // attribute request; empty when the object cannot be described.
    static const char *GetText(CDP_MapFeature *rec, std::uint8_t mode, std::uint32_t extra);
    // The mode-0 text of an object of a loaded map, "Unknown" otherwise.
    static const char *GetName(CDP_MapFeature *rec);
    // The object's position (a latitude of 0xBFFFFFFF: none); the query's status, 0 served.
    static int GetPosition(const mdb_obj_key &key, utl_pos_sc *out);
    // The object's feature type; 85 when it has none.
    static std::uint32_t GetAttr25(const mdb_obj_key &key);
    // The subtype bit number of the object; 0xFF when it cannot be asked.
    static std::uint8_t GetAttr90(const mdb_obj_key &key);
    // The object type the finds know the object by; 0 when it cannot be asked.
    static std::uint16_t GetAttr92(const mdb_obj_key &key);
};
