// Map database: the services other modules call.
#pragma once

#include <cstddef>
#include <cstdint>

struct fil_sub_hdl;
struct utl_pos_sc;

// The map-label language that the label choice prefers (0: none); set by the language switch of
// the user interface.
std::uint8_t mdb_lbl_lang_get();
void mdb_lbl_lang_set(std::uint8_t code);
// Numeric map labels (elevations, depths) in metres while set; set from the elevation unit.
std::uint8_t mdb_lbl_unit_m_get();
void mdb_lbl_unit_m_set(std::uint8_t metres);
// The periodic save of the map database's settings.
void mdb_init_save();

// ---------------------------------------------------------------------------------------------
// Map ids, map keys and rectangles

// Bits 12-15 storage location (0-7 image slot, 8 product indexes), bits 0-11 index within it.
using mdb_map_id = std::uint16_t;
inline constexpr mdb_map_id MDB_NO_MAP = 0xFFFF;
inline constexpr unsigned MDB_LOC_IDX = 8; // the product-index location
inline constexpr unsigned mdb_id_loc(mdb_map_id id) {
    return id >> 12;
}
inline constexpr unsigned mdb_id_index(mdb_map_id id) {
    return id & 0x0FFF;
}

// The identity of a map that survives rebuilds of the map list; 0 = no map.
using mdb_map_key = std::uint32_t;

// Semicircles; north >= south, the longitude span runs eastward from west to east.
struct mdb_rect {
    std::int32_t north, east, south, west;
};

// ---------------------------------------------------------------------------------------------
// Subfile reads and the buffered reader

// Reads n bytes at offset (-1: the handle's position): 0, or 1 when the handle is not open, the
// offset is another negative value or the read fails (also past the end).
inline constexpr std::int32_t MDB_POS_CUR = -1;
int mdb_sub_read(fil_sub_hdl *hdl, std::int32_t offset, void *buffer, std::uint16_t n);
// The same at an offset taken from the map: one that a handle's position cannot hold (2^31 and
// above) is refused with 1, never read as the current position.
int mdb_sub_read_at(fil_sub_hdl *hdl, std::uint32_t offset, void *buffer, std::uint16_t n);

// A caller-owned small buffer over a subfile; every read goes by offset.
struct mdb_sub_rdr {
    fil_sub_hdl *hdl;
    std::uint32_t next;   // file offset of the byte after the buffered bytes
    std::uint32_t end;    // the subfile size
    std::uint8_t size;    // buffer size, at most 255
    std::uint8_t idx;     // read index; equal to size while the buffer is empty
    std::uint8_t fill;    // where the last refill's bytes begin in the buffer (size: none)
    std::uint8_t *buffer; // the caller's
};

int mdb_rdr_init(mdb_sub_rdr *rdr, fil_sub_hdl *hdl, std::uint32_t start, std::uint8_t *buffer,
                 unsigned size);
int mdb_rdr_read(mdb_sub_rdr *rdr, void *out, unsigned n);
int mdb_rdr_seek(mdb_sub_rdr *rdr, std::uint32_t offset);

// ---------------------------------------------------------------------------------------------
// The open map context

inline constexpr unsigned MDB_LEVELS = 9;

// {offset, size} of a table with fixed-size records.
struct mdb_sect {
    std::uint32_t offset;
    std::uint32_t rec_size;
    std::uint32_t count;
};

struct mdb_ovw {
    std::uint32_t offset;
    std::uint16_t count;
    std::uint16_t rec_size;
};

enum mdb_kind : std::uint8_t { MDB_LINES = 0, MDB_AREAS = 1, MDB_POINTS = 2 };

struct mdb_tre_vals {
    fil_sub_hdl *hdl;
    std::uint16_t hdr_len;
    std::uint16_t version;
    std::uint32_t subdiv_ofs;
    std::uint16_t subdiv_total;
    std::uint16_t level_mask; // a set bit: level absent or without objects of its own
    std::uint16_t first_subdiv[MDB_LEVELS];
    std::uint16_t subdivs[MDB_LEVELS]; // subdivisions of each level (0 for absent levels)
    std::uint8_t res[MDB_LEVELS];      // resolution in bits
    std::uint8_t lo_level, hi_level;
    // Extended subdivision table.
    std::uint32_t ext_ofs;
    std::uint16_t ext_rec_size;
    std::uint16_t ext_count;
    std::uint16_t ext_first;
    std::uint32_t ext_flags;
    // From the map-properties word.
    std::uint16_t prop_a; // bits 18-25, plus 64 with bit 26
    std::uint8_t prop_b;  // bits 13-17
    std::uint32_t props;  // bit 5 comes from the NOD header
    mdb_ovw ovw[3];       // by mdb_kind
    mdb_ovw ext_ovw[3];
    std::uint8_t ovw_byte[3];
};

struct mdb_rgn_vals {
    fil_sub_hdl *hdl;
    std::uint32_t data_ofs, data_size;
    std::uint32_t ext[3][7]; // polygons, polylines, points
    std::uint32_t code_ofs, code_size;
};

struct mdb_lbl_vals {
    fil_sub_hdl *hdl;
    std::uint32_t lbl_ofs, lbl_size;
    std::uint8_t lbl_shift, encoding;
    mdb_sect country, region, city;
    std::uint8_t city_flag; // the map has a city index when this and the count are set
    mdb_sect poi;           // at 73
    std::uint32_t prop_ofs, prop_size;
    std::uint8_t prop_shift;
    std::uint32_t prop_flags;
    mdb_sect s100, index, exit1, exit2;
    std::uint32_t exit2_word;
    mdb_sect s156;
    std::uint16_t codepage, sort_id1, sort_id2;
    std::uint32_t w176[4];
    std::uint32_t w192;
    std::uint32_t xrec_ofs, xrec_size, xrec_word;
    std::uint32_t attr_ofs, attr_size;
    std::uint16_t attr_rec_size;
    std::uint32_t attr_flags;
    std::uint32_t text_ofs, text_size;
    std::uint8_t text_shift, text_code_table;
};

struct mdb_net_vals {
    fil_sub_hdl *hdl;
    fil_sub_hdl *hdl_sorted; // the same subfile, for the sorted-road reads
    std::uint32_t road_ofs, road_size;
    std::uint8_t road_shift;
    std::uint32_t sec2_ofs, sec2_size;
    std::uint8_t sec2_shift;
    std::uint32_t sorted_ofs, sorted_count;
    std::uint16_t sorted_rec_size;
    std::uint8_t sorted_shift;
    std::uint32_t word55;
    std::uint32_t content; // 1 when absent
    std::uint32_t flags;   // road-network flags
    std::uint8_t level_idx[MDB_LEVELS];
};

// The routing network's header values; the route search engine keeps records of the same form.
struct mdb_nod_rec {
    fil_sub_hdl *hdl;
    std::uint32_t v21, v25, flags;
    std::uint8_t v33, v34;
    std::uint16_t v35;
    std::uint32_t v37, v41, v49, v53;
    std::uint16_t v57;
    std::uint32_t v59, v63, v67;
};

// A character of the sort table, decoded when the table is loaded.
struct mdb_srt_chr {
    std::uint8_t flags;  // bit 0 letter, 1 digit, 2 starts contractions, 3 may come second in one
    std::uint8_t sets;   // weight sets; 0: the record lies outside its table (byte value weights)
    std::uint16_t exp;   // with several sets: the index of the first in the expansion table
    std::uint32_t contr; // with flag bit 2: offset of the first candidate in the contraction table
    std::uint16_t w[8];  // with one set: its weight at each level
};

// Expansion and contraction tables are kept in the context; a sort table with more is not used.
inline constexpr unsigned MDB_SRT_TABLES = 8192;

// The map's sort order (the SRT subfile's descriptor and its decoded tables).
struct mdb_srt_ctx {
    fil_sub_hdl *hdl; // null: no sort table (bytes, or the built-in order for shield labels)
    std::uint32_t desc_ofs;
    std::uint16_t codepage;
    std::uint32_t flags;
    std::uint32_t chr_ofs, chr_size, chr_rec;
    std::uint32_t word24;
    std::uint32_t exp_ofs, exp_size, exp_rec;
    std::uint32_t word40;
    std::uint32_t con_ofs, con_size;
    std::uint32_t idx_words[2];
    // Derived at load.
    std::uint8_t levels;    // 1-8
    std::uint8_t dbcs;      // double-byte characters in this code page
    std::uint8_t con_width; // bytes of a contraction reference in the character records
    std::uint8_t set_size;  // bytes of one weight set
    mdb_srt_chr chr[256];
    std::uint8_t tables[MDB_SRT_TABLES]; // the expansion table, then the contraction table
};

struct mdb_dem_level {
    std::uint8_t in_use;
    std::uint8_t tre_level;
    std::uint32_t tile_w, tile_h, last_row_h, last_col_w; // last ones already + 1
    std::uint16_t kept17;
    std::uint32_t cols, rows;
    std::uint16_t dir_flags, dir_entry_size;
    std::uint32_t dir_ofs, data_ofs;
    std::int32_t west, north, east, south;
    std::int32_t lat_step, lon_step;
    std::uint16_t kept55, kept57;
};

struct mdb_dem_area {
    fil_sub_hdl *hdl;
    std::uint8_t unit_flag;
    std::uint32_t size;
    mdb_dem_level level[MDB_LEVELS];
    // Tile cache.
    std::uint8_t cur_level; // 9: none
    std::uint16_t cur_tile; // 0xFFFF: none
    std::uint32_t cur_row;  // 0x80000000: none
    std::int32_t base;
    std::uint32_t flags;
};

// Iterator state of one object kind (the walks fill in the rest).
struct mdb_iter_state {
    const void *type_filter;
    std::uint32_t flags;
    std::uint8_t first;
};

// The subdivision whose objects are being read, as loaded from its TRE record.
struct mdb_subdiv {
    std::uint16_t number; // 0: none loaded
    std::uint8_t level, bits;
    std::uint32_t data_ofs, data_size; // in the RGN data section
    std::uint8_t content;              // 1 points, 2 indexed points, 4 polylines, 8 polygons, 16
    std::uint8_t last;                 // last of its parent's chain
    std::uint16_t first_child;         // 0: none
    std::int32_t lat, lon;             // centre
    mdb_rect rect;
    // Its parts of the extended sections (polygons, polylines, points).
    std::uint8_t ext_loaded;
    std::uint32_t ext_ofs[3], ext_size[3];
    std::uint32_t ext_kinds;
};

// Reading state of one section of the current subdivision.
struct mdb_sect_rd {
    std::uint32_t size, start;
    std::uint16_t next_idx;
    std::uint32_t next_ofs;
};
inline constexpr unsigned MDB_SECT_POINTS = 0, MDB_SECT_INDEXED = 1, MDB_SECT_LINES = 2,
                          MDB_SECT_AREAS = 3, MDB_SECT_EXT = 4; // + 0 polygons, 1 lines, 2 points

// The sections of one subdivision as its offset table and its extended offsets give them. The
// table belongs to the current subdivision only while both fields match it.
struct mdb_sect_tbl {
    std::uint16_t subdiv; // 0: none built
    bool with_ext;        // built with the subdivision's parts of the extended sections
    mdb_sect_rd sect[7];
};

// Where the iteration of one kind stands: the subdivision being read and the index of the object
// read last in it, in the plain or the extended phase.
struct mdb_iter_pos {
    std::uint16_t subdiv; // 0: not started
    std::uint16_t index;  // 1-based; 0: the next step moves to the next subdivision
    bool ext;             // the extended phase: objects of the extended sections
};

// The types that the TRE overview lists for the walk level, kept per kind (polylines, polygons).
struct mdb_ovw_cache {
    std::int16_t type_cap;
    std::uint16_t type_count, ext_count;
    std::int16_t ext_cap;
    std::uint8_t level;              // 0xFF: not built
    std::uint32_t types, masks, ext; // task-layer memory handles
};

struct mdb_type_filt;

// The pruned walk over the subdivision tree and the three iterators.
struct mdb_walk {
    std::uint16_t visited[MDB_LEVELS]; // per level the subdivision visited last; 0: none yet
    std::uint32_t want_kinds;          // 0: no pruning by extended kinds
    mdb_iter_pos pos[3];               // by mdb_kind
    const mdb_type_filt *active;       // the filter of the iterator that runs, else null
    mdb_sect_tbl tbl;
    mdb_ovw_cache ovc[2];
};

struct mdb_map_ctx {
    char name[11];     // "0:NAME" with the location digit; "????????" until TRE was found
    char srt_name[11]; // empty: no sort table
    mdb_map_id id;
    mdb_map_key key; // 0 while no map is open
    mdb_rect bounds;
    mdb_tre_vals tre;
    mdb_rgn_vals rgn;
    mdb_lbl_vals lbl;
    mdb_net_vals net;
    mdb_nod_rec nod;
    mdb_srt_ctx srt;
    mdb_dem_area dem;
    std::uint8_t level; // current level
    mdb_iter_state iter[3];
    mdb_rect search;
    mdb_rect world;
    mdb_rect inner; // already searched; the empty rectangle contains nothing
    mdb_subdiv sub;
    mdb_walk walk;
};

// 0 opened, 1 failed. Opening the map the context already holds reads nothing.
int mdb_map_open(mdb_map_ctx *ctx, mdb_map_id id);
// 0 opened, otherwise the first failing status; the context is empty after a failure.
int mdb_map_open_files(mdb_map_ctx *ctx, const char *name, const char *srt_name, mdb_map_id id);
void mdb_map_close(mdb_map_ctx *ctx);
void mdb_map_ctx_fin(mdb_map_ctx *ctx);
int mdb_sub_open(fil_sub_hdl **hdl, const mdb_map_ctx *ctx, const char *ext, mdb_map_id id);
int mdb_sub_open_ext(mdb_map_id id, fil_sub_hdl **hdl, const char *name);

int mdb_tre_hdr_rd(mdb_map_ctx *ctx, mdb_map_key *key);
int mdb_rgn_hdr_rd(mdb_map_ctx *ctx);
int mdb_lbl_hdr_rd(mdb_map_ctx *ctx);
int mdb_net_hdr_rd(mdb_map_ctx *ctx);
int mdb_nod_hdr_rd(mdb_map_ctx *ctx);
int mdb_map_srt_open(mdb_map_ctx *ctx);
int mdb_map_dem_open(mdb_map_ctx *ctx);
// 0 loaded, 1 a wrong or damaged header or level record, 3 no usable elevation data. Mode 1 loads
// the first level record only.
int mdb_dem_open(mdb_map_ctx *ctx, int mode);

// ---------------------------------------------------------------------------------------------
// Map keys and levels

// The key of a map with a short TRE header: from the digits of its name, else from the creation
// date (month, day, hour, minute: bytes 16-19 of the common header).
mdb_map_key mdb_map_num_get(const std::uint8_t date[4], const mdb_map_ctx *ctx);
mdb_map_id mdb_map_id_of_key(mdb_map_key key);
mdb_map_key mdb_map_key_of_id(mdb_map_id id);
// The chosen level's resolution; the context's current level is set.
std::uint8_t mdb_map_level_sel(mdb_map_ctx *ctx, std::uint8_t res, int step);

// Extended entries of an overview.
struct mdb_ovw_ext {
    std::uint16_t type;
    std::uint8_t kind; // kind byte - 1
    std::uint8_t pad;
    std::uint32_t subtypes;
};

// The types of one kind that occur at or above the context's current level: 0, 2 when an output
// filled up, 3 without a plain overview, or a read failure.
int mdb_tre_ovw_lines(mdb_map_ctx *ctx, std::uint16_t *types, unsigned cap, unsigned *count,
                      std::uint32_t *masks, mdb_ovw_ext *ext, unsigned ext_cap,
                      unsigned *ext_count);
int mdb_tre_ovw_areas(mdb_map_ctx *ctx, std::uint16_t *types, unsigned cap, unsigned *count,
                      std::uint32_t *masks, mdb_ovw_ext *ext, unsigned ext_cap,
                      unsigned *ext_count);
int mdb_tre_ovw_points(mdb_map_ctx *ctx, std::uint16_t *types, unsigned cap, unsigned *count,
                       std::uint32_t *masks, mdb_ovw_ext *ext, unsigned ext_cap,
                       unsigned *ext_count);

// ---------------------------------------------------------------------------------------------
// Map summary

// 44 bytes kept inside each map record; a stored format.
inline constexpr unsigned MDB_INFO_SIZE = 44;
struct mdb_map_info {
    std::uint8_t levels;
    std::uint8_t res[9];
    std::uint8_t prio;
    std::uint8_t props2_b1;
    std::uint16_t prod_kind;
    std::uint8_t scale;
    std::uint32_t key;
    std::uint32_t flags;
    mdb_rect bounds;
    std::uint16_t date;
    std::uint16_t prod_id;
};
void mdb_map_info_pack(const mdb_map_info &info, std::uint8_t out[MDB_INFO_SIZE]);
void mdb_map_info_unpack(const std::uint8_t in[MDB_INFO_SIZE], mdb_map_info *info);

int mdb_map_info_get(mdb_map_ctx *ctx, mdb_map_info *info, unsigned max_refs,
                     std::uint32_t *lbl_refs);

// ---------------------------------------------------------------------------------------------
// Map list

inline constexpr unsigned MDB_CHUNKS = 32;
inline constexpr unsigned MDB_CHUNK_MAPS = 75;
inline constexpr unsigned MDB_REC_SIZE = 72;
inline constexpr unsigned MDB_LST_HDR = 48;

// Directory hints in a map record, in stored order.
enum mdb_sub_kind : std::uint8_t {
    MDB_SUB_TRE = 0,
    MDB_SUB_LBL = 1,
    MDB_SUB_RGN = 2,
    MDB_SUB_NET = 3,
    MDB_SUB_NOD = 4,
    MDB_SUB_DEM = 5,
    MDB_SUB_SRT = 6,
};

// A map record (72 stored bytes inside a map-list record).
using mdb_map_rec = std::uint8_t;
std::uint16_t mdb_rec_hint(const mdb_map_rec *rec, mdb_sub_kind kind);
mdb_map_key mdb_rec_key(const mdb_map_rec *rec);
std::uint32_t mdb_rec_flags(const mdb_map_rec *rec);
mdb_rect mdb_rec_bounds(const mdb_map_rec *rec);

// A product index (20 stored bytes inside a product-index record).
using mdb_idx_rec = std::uint8_t;

// The selection of locations: bit 0 the base-map slot, bit 1 the other slots, bit 6 the product
// indexes.
using mdb_loc_sel = std::uint32_t;

// Empties the list (the stored records stay in the settings store). Only while no task reads it.
void mdb_lst_clear();
// Links a copy of a map-list record of list_size bytes (and of its map-set record of set_size
// bytes, or null) at the end of a slot's chain: the chunk number, MDB_LST_FULL when all chunks are
// used, or MDB_LST_REFUSED (logged) when a record's counts do not fit its size or its format, so
// that its container is built anew.
inline constexpr int MDB_LST_FULL = -1;
inline constexpr int MDB_LST_REFUSED = -2;
int mdb_lst_link(unsigned slot, const std::uint8_t *map_list, std::size_t list_size,
                 const std::uint8_t *map_set, std::size_t set_size);
// A copy of a slot's product-index record of `size` bytes, or null for none; false (logged, none
// kept) when its count does not fit its size or the format.
bool mdb_lst_idx_set(unsigned slot, const std::uint8_t *idx_record, std::size_t size);
void mdb_lst_loc_flags_set(unsigned slot, std::uint32_t flags);
std::uint32_t mdb_lst_loc_flags(unsigned slot);

const mdb_map_rec *mdb_map_get(mdb_map_id id);
const mdb_idx_rec *mdb_idx_get(mdb_map_id id);
std::uint16_t mdb_map_total();
std::int16_t mdb_map_count(int kind);
bool mdb_map_id_valid(mdb_map_id id);
bool mdb_map_is_idx(mdb_map_id id);
bool mdb_loc_enabled(unsigned location, mdb_loc_sel sel);
mdb_map_id mdb_map_next(mdb_map_id id, mdb_loc_sel sel);
mdb_map_id mdb_map_prev(mdb_map_id id, mdb_loc_sel sel);
std::uint64_t mdb_map_ver(const std::uint8_t *summary);
bool mdb_map_enabled(mdb_map_id id);
bool mdb_map_cur_loc_on(mdb_map_id id);
bool mdb_map_oth_loc_on(mdb_map_id id);
bool mdb_oth_loc_unflagged();
// Whether a map takes part in drawing and finds: enabled in its map set and its slot group shown.
bool mdb_map_shown(mdb_map_id id);
int mdb_slot_img_size(unsigned image_kind);
// How many maps a container of the image kind may list.
int mdb_slot_map_capacity(unsigned image_kind);

// The 16-byte key of a map object; a map itself is type 24 with its map id in bytes 10-11.
struct mdb_obj_key {
    mdb_map_key map_key; // 0: no map
    std::uint32_t ref;
    std::uint8_t type;
    std::uint8_t data[7]; // bytes 9-15
};
inline constexpr std::uint8_t MDB_KEY_MAP = 24;
inline mdb_map_id mdb_key_map_id(const mdb_obj_key &k) {
    return static_cast<mdb_map_id>(k.data[1] | k.data[2] << 8);
}

// One attribute request of a query: the attribute id, a pointer to the u16 capacity of the value
// buffer (some attributes point to a record of their own there) and the value buffer. At most 32
// go in one call.
struct mdb_attr_req {
    std::uint32_t id;
    void *size;
    void *value;
};

void mdb_map_get_info(mdb_map_id id, mdb_obj_key *key);
bool mdb_obj_key_has_map(const mdb_obj_key *key);
bool mdb_map_key_flagged(const mdb_obj_key *key);
bool mdb_obj_is_idx_prod(const mdb_obj_key *key);
// The map id and the name "N:????????" of a key's map: 0, or 1 with 0xFFFF and "".
int mdb_obj_map_name(mdb_map_key key, mdb_map_id *id, char name[11]);
// 0 with the map-product key of the next map of a product kind after start (in the slots up to
// the image kind's, or all), 1 and the empty key when there is none.
int mdb_map_find_kind(mdb_map_id start, std::uint16_t prod_kind, const unsigned *image_kind,
                      mdb_obj_key *key);

// The display record of a mounted image: update month and year, version text "M.mm" at 2,
// description at 8; false when the image is not mounted.
inline constexpr unsigned MDB_PROD_INFO_SIZE = 59;
bool mdb_slot_prod_info(std::uint8_t out[MDB_PROD_INFO_SIZE], unsigned image);
// The description and version of the image of an image kind's slot; "None" and 65535 without one.
void mdb_map_product_name(unsigned image_kind, char *text, unsigned size, std::uint16_t *version);

// ---------------------------------------------------------------------------------------------
// Map sets: which maps are switched on

// Switches the map of a map-product key (type 24, a map of slots 0-7) on or off and stores its
// map set: 0, also when no entry has its key; 1 for any other key.
std::uint32_t mdb_map_set_enable(const mdb_obj_key *key, std::uint8_t enable);
// Switches many maps at once (modes in the source); 0.
int mdb_map_set_list(std::uint32_t value, std::uint32_t mode);
// Of the maps of a map's product: 2 all switched on, 1 some, 0 none or no such map.
std::uint8_t mdb_map_prod_state(mdb_map_id id);

// ---------------------------------------------------------------------------------------------
// Life cycle and the map-list builder

struct tsk_sem;

// The build status that the start-up screen shows: phase 0 idle, 1 begun, 2 scanning a slot's
// container, 3 reading its maps, 4 done; the slot, progress in thousandths, maps of the slot.
struct mdb_bld_status {
    std::uint8_t phase;
    std::uint32_t slot;
    std::uint16_t progress;
    std::int16_t maps;
};
void mdb_bld_status_get(mdb_bld_status *out);

void mdb_init_glbl(); // init hook
void mdb_start();     // start hook: the map list is built
void mdb_stop();      // stop hook
// Before a storage change: a running build gives up, the shared contexts are closed.
void mdb_ctx_release();
// After a storage change: the map list built anew while no find runs; event 106 at the end.
void mdb_reload();
// The display settings written (while running).
void mdb_init_save();
// After the settings store was loaded again from its files.
void mdb_load_nvm();

// The two shared open-map contexts and their semaphores: the search semaphore is always taken
// before the object-information one.
mdb_map_ctx *mdb_ctx_search(tsk_sem **sem);
mdb_map_ctx *mdb_ctx_info(tsk_sem **sem);

// Sets the metric-label flag from the first unit choice of the system settings (at start).
void mdb_lbl_metric_update();

// Builds the map list: true when at least one container was read anew.
bool mdb_bld_db_lst();
// The checksum of a container's directory, continued from crc: polynomial 0x04C11DB7, most
// significant bit first, no reflection, no initial value or final complement applied here.
std::uint32_t mdb_crc32(std::uint32_t crc, const std::uint8_t *bytes, std::size_t length);
// The OR of the feature blocks of the listed containers: 0; a size other than 88 is fatal.
inline constexpr unsigned MDB_FEAT_SIZE = 88;
int mdb_bld_loc_feat(std::uint8_t *block, unsigned size);
// Deletes the stored map-list, map-set and product-index records (tags 4122, 4123, 4362), so that
// the next build reads every container anew.
void mdb_bld_nvm_clr();

// What event 199 carries: the open map (or null for a product index), a container's feature
// block of 88 bytes, its size, and the flags word of the map or product index.
struct mdb_feat_evt {
    const mdb_map_ctx *map;
    std::uint8_t *feat;
    std::uint32_t size;
    std::uint32_t flags;
};

// ---------------------------------------------------------------------------------------------
// Rectangles shared by the searches

// 1 when the rectangles overlap, with longitudes taken around the wider one. Inline: placing a
// route end tests every road line of the subdivisions around it, and each segment of the nearest.
inline void mdb_obj_bbox_ovl(const mdb_rect *a, const mdb_rect *b, std::uint8_t *out) {
    *out = 0;
    if (a->south > b->north || b->south > a->north)
        return;
    // Longitudes as distances eastward from the wider rectangle's west edge, so that spans
    // across the date line compare like any other.
    const auto span = [](const mdb_rect &r) {
        return static_cast<std::uint32_t>(r.east) - static_cast<std::uint32_t>(r.west);
    };
    const mdb_rect &wide = span(*a) >= span(*b) ? *a : *b;
    const mdb_rect &narrow = &wide == a ? *b : *a;
    const std::uint32_t w = static_cast<std::uint32_t>(wide.west);
    const std::uint32_t reach = span(wide);
    const std::uint32_t west = static_cast<std::uint32_t>(narrow.west) - w;
    const std::uint32_t east = static_cast<std::uint32_t>(narrow.east) - w;
    *out = west <= reach || east <= reach ? 1 : 0;
}
// The box of a circle: a radius in semicircles around a centre whose latitude has the Q31 cosine
// given; the poles bound it.
void mdb_pt_bbox(const utl_pos_sc *centre, std::int32_t radius, std::int32_t cos_lat,
                 mdb_rect *out);
void mdb_seg_bbox(const utl_pos_sc *a, const utl_pos_sc *b, std::uint32_t width, mdb_rect *out);
// Whether segment a (a[0] to a[1]) crosses segment b, and where: rounded to 256 semicircles;
// latitude 0xBFFFFFFF when they do not cross. Bit 0 of the latitudes is not looked at; each
// segment goes the short way round the date line. Segments that share an end point cross only
// when it is the last point of both; segments on one line never cross.
bool mdb_seg_isect(const utl_pos_sc *a, const utl_pos_sc *b, utl_pos_sc *out);
