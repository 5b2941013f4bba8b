// The maps one find searches together, and the object types a point find looks for.
#pragma once

#include "MDB/mdb.h"
#include "PLM/PLM_String.h"

#include <cstdint>
#include <vector>

// One set of maps, in the order they were added. A set whose first map is a product search
// index is an index set: all its maps are then indexes of one product family.
class CDP_SearchMaps {
public:
    CDP_SearchMaps() = default;
    CDP_SearchMaps(const CDP_SearchMaps &other) { Assign(other); }
    CDP_SearchMaps &operator=(const CDP_SearchMaps &other) {
        Assign(other);
        return *this;
    }

    void Assign(const CDP_SearchMaps &other);
    // Appends a map; one that cannot be searched with the set is a fatal assertion.
    void Add(mdb_map_id id);
    void Clear() { m_ids.clear(); }
    std::uint16_t GetCount() const { return static_cast<std::uint16_t>(m_ids.size()); }
    mdb_map_id GetMapId(unsigned i) const;
    // The map-product object of map i, the scope of a find in it.
    void GetMapObjectKey(mdb_obj_key *out, unsigned i) const;
    bool IsIndexSet() const;
    // The first map lies on the storage location the map database calls current.
    bool IsFirstOnCurrentLocation() const;
    // The family of a product index; 65535 when its index cannot be opened.
    static std::uint16_t GetProductFamily(mdb_map_id id);
    // Whether a map can be searched together with the set; with the region test, two indexes
    // of a family are apart when only one of them lists countries or regions.
    bool IsCompatible(mdb_map_id id, bool region_test) const;
    // Same maps in the same order, by their object keys.
    bool Equals(const CDP_SearchMaps &other) const;
    // The names of the set's maps as the finds of a category in a mode list them, each once,
    // joined by " / ".
    void GetNames(PLM_String *out, std::uint8_t category, std::uint8_t mode) const;

private:
    std::vector<mdb_map_id> m_ids;
};

class CDP_TypeFilter;

// The map sets one find offers, the default set first.
class CDP_SearchMapList {
public:
    CDP_SearchMapList() = default;
    CDP_SearchMapList(const CDP_SearchMapList &other) { Assign(other); }
    CDP_SearchMapList &operator=(const CDP_SearchMapList &other) {
        Assign(other);
        return *this;
    }

    void Clear() { m_sets.clear(); }
    void Assign(const CDP_SearchMapList &other);
    std::uint16_t GetCount() const { return static_cast<std::uint16_t>(m_sets.size()); }
    const CDP_SearchMaps *Get(unsigned i) const;
    const CDP_SearchMaps *GetDefault() const { return Get(0); }
    // The sets of the maps that can serve a find type around the reference position of a mode
    // (above 7: the stored one) for a category (above 25: the stored one), with the set of the
    // product at the reference position first.
    void Build(std::uint32_t type, std::uint8_t mode, std::uint8_t category,
               const CDP_TypeFilter *filter);

private:
    std::vector<CDP_SearchMaps> m_sets;
};

// The object types a point find looks for, each with a mask of subtypes (bit n: subtype n).
class CDP_TypeFilter {
public:
    CDP_TypeFilter() = default;
    CDP_TypeFilter(const CDP_TypeFilter &) = delete;
    CDP_TypeFilter &operator=(const CDP_TypeFilter &) = delete;

    void Clear();
    // Adds a type, or widens the mask of a type already held.
    void Add(std::uint16_t type, std::uint32_t mask);
    // The type is held and, unless mask is 0xFFFFFFFF, shares a subtype with it.
    bool Has(std::uint16_t type, std::uint32_t mask) const;
    std::uint16_t GetCount() const { return static_cast<std::uint16_t>(m_types.size()); }
    const std::uint16_t *GetTypes() const { return m_types.data(); }
    const std::uint32_t *GetMasks() const { return m_masks.data(); }
    // The point types an open map lists in its overview.
    void LoadFromMap(mdb_map_ctx *ctx);

private:
    std::vector<std::uint32_t> m_masks;
    std::vector<std::uint16_t> m_types;
};
