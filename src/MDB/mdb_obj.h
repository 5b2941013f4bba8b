// Map objects outside the decoders: their persistent keys, the reference table that keeps saved
// objects across restarts, the attribute query entry, the find entry with its handle sets, and the
// type names, categories and display texts of objects.
#pragma once

#include "MDB/mdb.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr.h"
#include "TXT/txt.h"

#include <cstddef>
#include <cstdint>

struct tsk_sem;

// ---------------------------------------------------------------------------------------------
// Keys

// Object kinds of keys.
inline constexpr std::uint8_t MDB_OBJ_ADDRESS = 1, MDB_OBJ_AT_POS = 3, MDB_OBJ_LINE = 13,
                              MDB_OBJ_ISECT = 15, MDB_OBJ_ROAD_NODE = 31, MDB_OBJ_ROAD_POS = 33;

// The description of a found object from which its key is made (see mdb_obj_key_make).
struct mdb_obj_desc {
    mdb_map_key map_key;
    std::int32_t lat;  // types 31 and 33: the link reference
    std::int32_t lon;  //
    std::uint32_t ref; // types 31 and 33: the node reference (0xFFFFFFFF none)
    union {
        const mdb_map_ctx *ctx; // types 15 and 30: where the object was found
        std::int32_t lat;       // types 31 and 33
        std::uint8_t addr[4];   // type 1: small field, matched label, 4-bit field, side
    } a;
    union {
        std::uint16_t addr16; // type 1
        std::uint8_t road;    // types 15 and 30: the road carrying the second name
        struct {
            std::uint8_t code, flag1, flag2; // types 31 and 33
        } pos;
    } b;
    std::uint32_t addr28; // type 1
};

// The key of a described object: 0, or 1 with the empty key for a type that is not made here.
int mdb_obj_key_make(std::uint8_t type, mdb_obj_key *key, const mdb_obj_desc *desc);
void mdb_obj_key_empty(mdb_obj_key *key);
// The key's 16 bytes as stored.
void mdb_obj_key_pack(const mdb_obj_key &key, std::uint8_t out[16]);
void mdb_obj_key_unpack(const std::uint8_t in[16], mdb_obj_key *key);
// How many leading bytes name the object: 9 for types 4, 5, 18 and 21, 10 for 20, else 16.
unsigned mdb_obj_key_cmp_len(std::uint8_t type);
bool mdb_obj_key_same(const mdb_obj_key &a, const mdb_obj_key &b);

// ---------------------------------------------------------------------------------------------
// Find state, handle sets and the find entry

// A global result list of the map database: {list, capacity, count}.
struct mdb_glbl_list {
    std::uint8_t *list;
    std::uint16_t cap;
    std::uint16_t *count;
    std::uint16_t entry_size;
};
void mdb_glbl_list_get(std::uint8_t obj_type, mdb_glbl_list *out);
// Empties both lists (at start).
void mdb_glbl_lists_clear();

// One open-file slot of a per-map file table: the second word is an open subfile handle, the
// fifth a value the finds keep beside it.
struct mdb_file_slot {
    std::uint32_t w0;
    fil_sub_hdl *hdl;
    std::uint32_t w2, w3, w4;
    std::uint8_t rest[40];
};
// A per-map file table with k slots; the first of a block may hold the file layer's search lock.
struct mdb_file_tbl {
    std::uint32_t entries;
    std::uint32_t w1;
    tsk_sem *lock;
    mdb_file_slot slot[1]; // k of them
};
// Closes every open subfile of the table and gives back the search lock when it holds it.
void mdb_file_set_close(mdb_file_tbl *table, unsigned k);

struct mdb_find_hdl;

// What a find or an attribute handler works in (the handler environment).
struct mdb_find_state {
    mdb_map_ctx *ctx;
    mdb_glbl_list *glbl; // the result store of the code
    void *work;
    mdb_mdr_ctx *idx;    // n index contexts; null until a product index is opened
    std::uint8_t *files; // n file tables of mdb_file_tbl_size(k) bytes
    std::uint16_t k;     // open-file slots per map (the window size)
    std::uint8_t n;      // maps per block
    // Where the index contexts and file tables come from when the find first opens a product
    // index (mdb_find_env_bufs): 0 the code has none, 1 for the call, 2 kept in the handle set
    // `set` (or for the call without one) with the file layer's search lock held for the call.
    std::uint8_t bufs;
    mdb_find_hdl *set;
    // The blocks of index contexts and file tables taken for this call only
    // (mdb_find_call_bufs), with their sizes.
    void *own_idx, *own_files;
    std::uint32_t own_idx_size, own_files_size;
    bool stale;   // the kept set was made before the map list was rebuilt: nothing is opened
    bool refused; // a caller's map list the find cannot take (none, or over 10 for a name find)
};
using mdb_find_env = mdb_find_state;
std::size_t mdb_file_tbl_size(unsigned k);
mdb_file_tbl *mdb_file_tbl_at(const mdb_find_state *state, unsigned i);

inline constexpr std::uint32_t MDB_HDL_MAGIC = 0x12435687;
// The caller's find handle set, created zeroed: the key of the list's current entry, the magic,
// eleven memory-handle slots (0 the file tables, 1 the index contexts, 2 the window array of the
// indexed name finds) and, in slot[11], the explicit progress value.
struct mdb_find_hdl {
    mdb_obj_key anchor;
    std::uint32_t magic;
    std::uint32_t slot[12];
};
void mdb_find_hdl_init(mdb_find_hdl *set);
int mdb_find_hdl_free(mdb_find_hdl *set);
void mdb_find_hdl_copy(const mdb_find_hdl *src, mdb_find_hdl *dst);

// Index contexts and file tables for the state's n maps: 0, or 1 with nothing allocated or held.
int mdb_find_bufs_alloc(std::uint32_t *idx_hdl, std::uint32_t *file_hdl, mdb_find_state *state,
                        bool hold_files);
// The same for one call, in blocks this thread keeps between calls (own_idx, own_files): 0, or 1
// with nothing taken or held. mdb_find_call_bufs_free closes what their contexts and tables hold
// and gives the blocks back.
int mdb_find_call_bufs(mdb_find_state *state, bool hold_files);
void mdb_find_call_bufs_free(mdb_find_state *state);

// Zeroed blocks for one call, kept per thread: a block of the size given back before is taken
// again instead of a fresh one (which costs its pages' faults at every call). A block given back
// is not to be read until taken again; address-checking builds catch that read.
void *mdb_call_block_take(std::size_t size);
void mdb_call_block_give(void *block, std::size_t size);

// A zeroed product index context for one call from this thread's kept blocks, given back at the
// end of its scope (its owner closes it first).
class mdb_kept_idx {
public:
    mdb_kept_idx();
    ~mdb_kept_idx();
    mdb_kept_idx(const mdb_kept_idx &) = delete;
    mdb_kept_idx &operator=(const mdb_kept_idx &) = delete;
    mdb_mdr_ctx *get() const { return ctx_; }
    mdb_mdr_ctx *operator->() const { return ctx_; }

private:
    mdb_mdr_ctx *ctx_;
};

// The caller's find block: the scope (map key 0: the whole database; a map-product object: that
// map or product), the reference position and, with MDB_FIND_IDS, the caller's map ids.
struct mdb_find_blk {
    mdb_obj_key scope;
    utl_pos_sc pos;
    mdb_map_id *ids;
    std::uint8_t id_count;
};
// The result of a find is laid out like a key.
using mdb_find_res = mdb_obj_key;

inline constexpr std::uint32_t MDB_FIND_IDS = 0x8000, MDB_FIND_IDX = 0x4000;

// Handlers of the find tables: (request, results, environment) -> 0 done, 1 nothing found, not
// supported or failed, 2 and 3 stages of their own (failures to the dispatcher).
using mdb_find_fn = int (*)(void *request, mdb_find_res *results, mdb_find_env *env);
// The index of a code's entry (+0x4000: its indexed form); the end entry's when absent.
unsigned mdb_find_tbl_idx(std::uint32_t code);
// Puts a handler into the entry of a code (null: back to the built-in handler). False for a code
// without an entry.
bool mdb_find_tbl_set(std::uint32_t code, mdb_find_fn fn);
// The dispatcher: entry is the table index of the code, or 0xFFFF to look it up.
int mdb_find_exec(std::uint32_t code, mdb_find_blk *block, mdb_find_env *env, unsigned entry,
                  void *request, mdb_find_res *results);

int mdb_find_start(std::uint32_t code, mdb_find_blk *block, void *request, mdb_find_res *results);
// The work area of a find type (0: none).
std::uint32_t mdb_find_work_size(std::uint32_t type);

// The request of mdb_find_map_list.
struct mdb_find_req {
    mdb_loc_sel loc;
    std::uint32_t type;
    std::uint32_t cap;
    std::int32_t lat, lon;
    std::uint32_t value;
    std::uint16_t type_count;
    const std::uint16_t *types;
    const std::uint32_t *masks;
    std::uint16_t product; // 0xFFFF none (mode 5)
    mdb_map_id scope;      // read with location bit 5
};
struct mdb_find_list_out {
    std::uint16_t *count;
    std::uint16_t *ids;   // mode 0 and 5; null: count only
    std::uint16_t *types; // mode 1: a copy of the request's types
    std::uint32_t *masks; // mode 1
};
int mdb_find_map_list(unsigned mode, mdb_find_req *req, const mdb_find_list_out *out);
bool mdb_find_map_ok(std::uint32_t type, const mdb_map_info *summary);
int mdb_find_scope_idx(const mdb_map_id *ids, unsigned count, const mdb_obj_key *scope,
                       std::uint32_t type, unsigned *index);
bool mdb_find_cat_match(mdb_map_ctx *ctx, mdb_map_id id, const mdb_map_rec *rec,
                        const std::uint16_t *types, const std::uint32_t *masks, unsigned count);

// Whether a record found through a product's search index (kinds 4, 17 and 23) belongs to the
// scope (a map-product key).
bool mdb_emb_obj_match(const mdb_find_res *found, const mdb_obj_key *scope);
// Whether a map or product index that lists point types (flag bit 4) holds the type.
bool mdb_map_has_ptype(std::uint16_t type);

// The product number of an index (that of the first map it lists; 0xFFFF unknown).
std::uint16_t mdb_mdr_prod_num(const mdb_mdr_ctx *ctx);
// The point types of an index (section 4: u16 type, u8 subtype per record): 0, or 3 at the end.
int mdb_mdr_rd_type(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint16_t *type,
                    std::uint8_t *subtype);

// ---------------------------------------------------------------------------------------------
// Attribute query

// Handlers of the attribute table: (key, count, index, served, requests, state) -> status.
using mdb_attr_fn = std::uint32_t (*)(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                                      std::uint32_t *served, mdb_attr_req *requests,
                                      mdb_find_state *state);
// The most requests one query serves: one bit of the served mask each.
inline constexpr std::uint32_t MDB_ATTR_MAX = 32;
unsigned mdb_attr_tbl_idx(std::uint16_t type);
bool mdb_attr_tbl_set(std::uint16_t type, mdb_attr_fn fn);
std::uint32_t mdb_attr_none(mdb_obj_key *, std::uint32_t, std::uint32_t index,
                            std::uint32_t *served, mdb_attr_req *, mdb_find_state *);
std::uint32_t mdb_obj_attr_run(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests,
                               unsigned row, mdb_find_state *state);
std::uint32_t mdb_attr_area_names(std::uint32_t count, std::uint32_t index, mdb_attr_req *requests);
// Writes each requested value's empty marker, except where the destination is null or the entry's
// bit is set in `skip`.
void mdb_attr_preset(std::uint32_t count, mdb_attr_req *requests, std::uint32_t skip);
// Whether the entry's destination holds its attribute's empty marker (the symbol never does).
bool mdb_attr_is_empty(const mdb_attr_req *entry);
// The size record of a request.
struct mdb_attr_size {
    std::uint16_t size;
    std::uint16_t first;
    std::uint32_t options;
    std::uint32_t context;
};

// The input of attribute 100 (its size pointer points to it): the byte offset in `text` of the
// position `count` characters on (mode 0; back when count is 0 or less, not below `lower`), or of
// the last character boundary within `count` bytes (mode 1).
struct mdb_text_pos_req {
    const char *text;
    std::int16_t count;
    const char *lower; // null: the text's start
    std::uint8_t mode;
};
std::int16_t mdb_text_byte_pos(const mdb_map_ctx *ctx, const mdb_text_pos_req *req);

int mdb_obj_attr_query(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests);
int mdb_obj_get_attr(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests);
int mdb_wpt_obj_get_attr(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests);
bool mdb_usr_pt_make(std::int32_t lat, std::int32_t lon, const char *name, mdb_obj_key *key,
                     std::uint16_t *wpt);
int mdb_map_t34_list(const mdb_obj_key *key, unsigned capacity, unsigned *count,
                     mdb_find_res *results);
int mdb_map_t34_one(const mdb_obj_key *key, mdb_find_res *result);

// ---------------------------------------------------------------------------------------------
// Reference table

inline constexpr unsigned MDB_WPT_SLOTS = 4095;
inline constexpr std::uint16_t MDB_WPT_NONE = 0xFFFF;
inline constexpr unsigned MDB_WPT_TEXT = 51;

struct mdb_wpt_desc {
    std::uint16_t map_type;
    std::uint8_t subtype;
    std::uint8_t pos_code;
    std::int32_t lat, lon;
    std::uint32_t value;
    char text1[MDB_WPT_TEXT];
    char text2[MDB_WPT_TEXT];
    char text3[MDB_WPT_TEXT];
};

int mdb_wpt_add(std::uint8_t kind, const mdb_obj_key *key, std::uint16_t *slot);
void mdb_wpt_del(std::uint16_t slot);
int mdb_wpt_find(std::uint8_t kind, const mdb_obj_key *key, std::uint16_t *slot);
bool mdb_wpt_next(std::uint16_t *slot);
int mdb_wpt_get(std::uint8_t kind, std::uint16_t slot, void *out);
int mdb_wpt_name(std::uint16_t slot, char *text, unsigned size);
int mdb_wpt_obj(std::uint8_t kind, std::uint16_t slot, const mdb_wpt_desc *desc);

// What a saved route keeps of a slot, from one reading of its record: the answers of
// mdb_wpt_get 4, 5, 9 and 7 and of mdb_wpt_name with 26 characters. 0, or 1 for an empty slot.
struct mdb_wpt_fields {
    std::uint8_t category; // 9 for a type that is not kept, and then no description
    std::uint8_t key[16];
    std::int32_t pos[2];
    char name[26];
    bool has_desc;
    mdb_wpt_desc desc;
};
int mdb_wpt_get_fields(std::uint16_t slot, mdb_wpt_fields *out);
int mdb_wpt_attr_get(const mdb_obj_key *key, std::uint32_t count, std::uint32_t first,
                     std::uint32_t *served, mdb_attr_req *requests);

// ---------------------------------------------------------------------------------------------
// Type names, categories and display texts

txt_id mdb_typ_name(std::uint8_t kind, std::uint16_t type, std::uint8_t subtype, const char **text);
txt_id mdb_poi_sub_name(std::uint16_t type, std::uint8_t subtype, const char **text);
// The singular category text of a point (null when no row matches).
const char *mdb_poi_cat_text(std::uint16_t type, std::uint8_t subtype);
const char *mdb_dir_text(int short_form, unsigned code);
const char *mdb_exit_svc_text(unsigned bit, std::uint32_t mask);
const char *mdb_exit_fac_text(unsigned kind);
const char *mdb_road_side_text(unsigned code);
const char *mdb_marine_svc_text(unsigned code);

// A row of the point-of-interest category table.
struct mdb_poi_cat {
    std::uint16_t id;
    std::uint16_t type;
    std::uint32_t mask;
    txt_id singular, plural;
    const std::uint16_t *symbol;
};
inline constexpr unsigned MDB_POI_CATS = 13;
const mdb_poi_cat *mdb_poi_cat_row(unsigned i);

// The lists of attributes 123-126 (see mdb_attr_lists): the request's size field points to this.
struct mdb_attr_list_blk {
    std::uint32_t capacity;
    void *ids;
    const std::uint16_t **symbols;
    const char **texts;
};
int mdb_attr_lists(mdb_attr_req *requests);
// The input of attribute 127.
struct mdb_attr_cat_blk {
    std::uint8_t plural;
    std::uint32_t pairs;
    const std::uint16_t *types;
    const std::uint32_t *masks;
    std::uint32_t capacity;
    const std::uint16_t **symbols;
    const char **texts;
};
std::uint32_t mdb_attr_t1b(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
// Line objects (key types 0x0c and 0x0d): 24 the place a 0x0d key carries, 25 symbol, 89 display
// text, 90 subtype, 92 map type.
std::uint32_t mdb_attr_t0c(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
// The display text of a map object: its label or, for unnamed marine objects, a text made from the
// extended record. 0 made, 1 empty.
int mdb_obj_text(mdb_map_ctx *ctx, void *record, mdb_lbl_src kind, char *out, unsigned size,
                 const std::uint8_t *ext, std::uint32_t options);

// ---------------------------------------------------------------------------------------------
// Name lists of product indexes (tag 4460)

void mdb_nlst_build(); // the post-load pass
// After a start or reload: the post-load pass when a container was read anew or the product
// indexes are not those the stored lists were made for (their ids are renumbered by every list
// build, so a card removed makes another index take the removed one's id).
void mdb_nlst_update(bool fresh);
void mdb_nlst_forget(); // at the init hook: the indexes of the stored lists are not known
void mdb_nlst_table();  // the table of stored lists rebuilt
// Kind (1 type-14 results, 0 type-4) and entry count of a product index's list, and up to `cap`
// result keys: 0, 1 without a list.
int mdb_nlst_get(const mdb_obj_key *product, std::uint8_t *kind, std::uint16_t *count,
                 mdb_find_res *keys, unsigned cap);
int mdb_nlst_name(const mdb_obj_key *product, const mdb_find_res *result, char *out, unsigned size);
