// The places the user found lately, most recent first, kept in the settings store (record 257).
// The object holds no list between uses: it loads the record, changes it and writes it back.
#pragma once

#include "MDB/mdb.h"
#include "UTL/utl.h"

#include <cstdint>
#include <string>
#include <vector>

struct recent_found_entry {
    mdb_obj_key key{}; // map key 0: a place that is no map object
    std::string name;
    utl_pos_sc pos{};
    std::uint16_t wpt = 0xFFFF; // the user waypoint of the same name (loaded places only)
};

class CDP_RecentlyFoundDatabase {
public:
    static constexpr std::uint16_t kRecord = 257;
    static constexpr unsigned kMaxEntries = 40;
    // Stored name characters.
    static constexpr unsigned kNameMax = 31;

    // Replaces the list by the stored one; a damaged record reads as empty and stays as it is.
    void Load();
    bool Reload();
    void Save();
    std::uint16_t GetCount() const { return static_cast<std::uint16_t>(m_entries.size()); }
    bool Get(unsigned i, recent_found_entry *out) const;
    // Puts the place first (a place already listed moves there unchanged) and saves.
    bool Add(const recent_found_entry &entry);
    // A map object under its name; false when it has none.
    bool AddFeature(const mdb_obj_key &key);
    // A user waypoint as a plain place under its name and position.
    bool AddUserPoint(std::uint16_t wpt);
    // Deletes entry i when there is one; saves in any case.
    bool Remove(unsigned i);
    void RemoveAll();
    void FreeAll() { m_entries.clear(); }

private:
    std::vector<recent_found_entry> m_entries;
};
