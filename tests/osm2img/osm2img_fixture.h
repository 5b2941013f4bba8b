// What the map compiler's tests share: running the compiler, its manifest, and the compiled maps
// opened through the map database's readers as the program opens them (each container in its
// image slot, its map listed with the summary the readers make of it).
#pragma once

#include "FIL/fil.h"
#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "mapimg/mapimg.h"
#include "mapimg/subhdr.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/place.h"

#include "blocks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <osmium/io/reader.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace osmium {
class OSMObject;
}

namespace osm2img_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tessel::mapimg::Bytes;

fs::path source_dir();
fs::path maps_dir();     // Monaco alone, as the build compiled it from data/osm
fs::path products_dir(); // the program's maps: Monaco in tiles and Harrisburg (`make maps`)
fs::path monaco_pbf();
fs::path monaco_poly();

// A temporary folder, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

struct RunResult {
    int status = -1; // the exit status
    std::string err; // what it wrote to standard error
};
// Runs the compiler with the arguments.
RunResult run_osm2img(const std::vector<std::string> &args);

Bytes read_bytes(const fs::path &p);
json read_json(const fs::path &p);
// A file the build made and no test changes (the compiled maps, their manifests), read once for
// the process: the cases of a suite each start from it, and the manifests run to megabytes.
const Bytes &kept_bytes(const fs::path &p);
const json &kept_json(const fs::path &p);

// The subfiles of a container's first partition by "NAME.EXT", read from its directory.
std::map<std::string, Bytes> container_subfiles(const Bytes &img);

// A name as the maps should label it, worked out apart from the compiler: UTF-8 into code page
// 1252 (a character the code page lacks by the first character of its decomposition), upper case.
std::string reference_label(const std::string &utf8);

// Semicircles of degrees.
std::int32_t sc(double degrees);

// Every field of an OSM object, as a line of text.
std::string describe(const osmium::OSMObject &o);

// Every object a reader gives, described, in its order; the reader is closed.
std::vector<std::string> described(osmium::io::Reader &reader);

// A pass of `blocks` over the objects of `kinds` gives exactly the objects `want` describes, in
// their order (the first three that differ are reported).
void expect_pass_gives(tessel::osm2img::BlockReader &blocks, osmium::osm_entity_bits::type kinds,
                       bool metadata, const std::vector<std::string> &want);

// A decoded object of a map, as the walk met it.
struct Walked {
    int kind = 0; // MDB_LINES, MDB_AREAS or MDB_POINTS
    std::uint16_t type = 0;
    std::uint8_t subtype = 0;
    std::uint32_t label = 0;
    bool dir = false;
    std::vector<utl_pos_sc> pts;
    mdb_rect bounds{};
};

// The map-image files started on a fresh device; the maps of a folder put into the store's base
// (slot 1) and supplementary (slot 2) image files and listed.
class MapsTest : public fil_test::FilTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the two images of the folder on the device and lists their maps with their TRE, LBL
    // and RGN subfiles and the further ones named (extensions).
    void load(const fs::path &folder, const std::vector<std::string> &more = {});
    // Opens the map of a slot (1 base, 2 detailed) in the context.
    void open(unsigned slot);
    // Every object of the open map on a level (by its number), by kind (MDB_LINES, MDB_AREAS,
    // MDB_POINTS) and id.
    using Walk = std::array<std::map<std::uint32_t, Walked>, 3>;
    Walk walk(std::uint8_t level);
    // The areas of a type on the open map's level that contain the point.
    unsigned areas_at(std::uint8_t level, std::uint16_t type, double lon, double lat);

    static constexpr mdb_map_id kBaseId = 0x1000, kDetailId = 0x2000;

    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    std::vector<Bytes> lists_, sets_;
    std::vector<utl_pos_sc> buf_ = std::vector<utl_pos_sc>(300);
};

// A small extract written as OSM XML, compiled into a folder of its own.
struct Compiled {
    TempDir dir;
    json manifest; // of the one extract
    RunResult run;
};
std::unique_ptr<Compiled> compile_xml(const std::string &xml,
                                      const std::vector<std::string> &options = {});

} // namespace osm2img_test
