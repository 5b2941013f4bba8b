// A scripted find engine for the searcher: one result list of numbered map objects that the
// window finds browse and the one-pass finds copy, with a progress word, failures on demand and
// a record of every request; and scripted attributes that name each object "ROW <ref>".
#pragma once

#include "CDP/CDP_Searcher.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessel::test {

struct FindCall {
    std::uint32_t code = 0; // as asked, with the several-maps bit
    mdb_obj_key scope{};
    std::vector<mdb_map_id> ids;
    std::vector<std::uint8_t> request; // the request record's bytes
    std::string text;                  // the request's text, for the types that carry one
    std::vector<std::uint16_t> types;  // the point types asked for, with their subtype masks
    std::vector<std::uint32_t> masks;
};

struct FindScript {
    std::uint32_t entries = 0;  // objects in the list, refs 0..entries-1
    std::uint8_t type = 4;      // their key type
    bool fail_start = false;    // the first call of a find fails
    bool fail_progress = false; // progress queries fail
    bool keyless_first = false; // the list's first row comes without a key
    std::uint32_t cursor = 0;   // the engine's current element
    std::vector<FindCall> calls;
    std::map<std::uint32_t, std::string> names; // by ref; default "ROW <ref>"
    // Texts asked with request flag 2 or 16 (a base name, a short name); default the name.
    std::map<std::uint32_t, std::string> short_names;
    // Window finds list the objects in the order of their short names, from the first that
    // does not sort before the request's text.
    bool by_text = false;
    std::vector<std::uint32_t> view;              // the refs of the open list
    std::map<std::uint32_t, std::uint32_t> items; // attribute 8 by ref; default 1
    // Street finds by their variant (0 names, 1 exact names, 2 prefixes, 3 suffixes) list this
    // many objects instead of `entries`.
    std::map<std::uint8_t, std::uint32_t> street_variants;
};

// The script the installed engine follows; lock it while changing it during a find.
FindScript &find_script();
std::mutex &find_script_mutex();

// Installs the scripted engine and attributes for the life of the object.
class ScriptedFinds {
public:
    explicit ScriptedFinds(std::uint32_t entries);
    ~ScriptedFinds();
    ScriptedFinds(const ScriptedFinds &) = delete;
    ScriptedFinds &operator=(const ScriptedFinds &) = delete;
};

// The key of scripted object `ref`.
mdb_obj_key script_key(std::uint32_t ref);

} // namespace tessel::test
