// The handlers of the finds by name: in one open map (over the map's own name lists) and through
// the search indexes of map products (one merged list over the indexes of the find), each pair a
// first find and the step of its list (find code 0, chosen by the object type of the current
// result).
#pragma once

#include "MDB/mdb_obj.h"

#include <cstdint>

// The typed text as the lists compare it: at most 150 bytes, the typed length at most the text's,
// upper-cased (the labels are stored upper case). Answers the length kept.
unsigned mdb_find_typed(const char *text, unsigned typed_len, char out[151]);

// Word 3 and the map id (bytes 10-11) of a result.
void mdb_find_res_word3(mdb_find_res *res, std::uint32_t v);
void mdb_find_res_map_id(mdb_find_res *res, std::uint16_t id);

// One map.
int mdb_find_t02(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t03(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t05(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t06(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t08(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t0a(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t0b(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t0d(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t0f(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_in_t04(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_in_t08(void *request, mdb_find_res *results, mdb_find_env *env);
// Keeps a highway's exit list (its run positioned on an exit, and the highway's record) in a list
// record for the list steps of its exits (object type 8).
struct mdb_find_list;
struct mdb_lfind_run;
void mdb_find_exits_keep(mdb_find_list *list, const mdb_lfind_run &run, std::uint32_t highway);
int mdb_find_in_t09(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_in_t0a(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_in_t11(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_in_t14(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_in_t17(void *request, mdb_find_res *results, mdb_find_env *env);

// Through the product indexes of the find.
int mdb_find_x03(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_x04(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_x0a(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_x0b(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_x0c(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_x0e(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_x0f(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_xin_t04(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_xin_t06(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_xin_t11(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_xin_t14(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_xin_t16(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_xin_t17(void *request, mdb_find_res *results, mdb_find_env *env);
