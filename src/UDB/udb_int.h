// Shared inside the user data: the active routes' use of user waypoints and a snapshot of the
// user waypoints for the nearest search.
#pragma once

#include "UDB/udb.h"

#include <bitset>
#include <cstdint>

// The user waypoint slots that an active-route slot (50, 51 or 52) holds as vias, read from
// copies of the routes so that no route lock is held while the waypoint store is locked.
using udb_used_set = std::bitset<UDB_WPT_MAX>;
udb_used_set udb_arte_used_wpts();

// A held user waypoint in name order.
struct udb_wpt_place {
    std::uint16_t slot;
    std::uint16_t symbol;
    utl_pos_sc pos;
};
// Every held waypoint in name order, read under one hold of the store's lock; the count.
std::uint32_t udb_wpt_snapshot(udb_wpt_place (&out)[UDB_WPT_MAX]);

// ---------------------------------------------------------------------------------------------
// Tracks

// A coordinate as the stored points hold it: units of 256 semicircles, rounded to nearest
// (floor((v + 128) / 256) in 64 bits); a latitude is first clamped to +-90 degrees.
std::int32_t udb_trk_lat_code(std::int32_t lat);
std::int32_t udb_trk_lon_code(std::int32_t lon);
// A field of `bits` bits (two's complement) back to semicircles.
std::int32_t udb_trk_coord(std::uint32_t field, unsigned bits);
// Altitude codes of `bits` bits (16 for the active log, 17 for saved tracks): the two top codes
// are the missing and the second marker; non-finite altitudes count as missing.
std::uint32_t udb_trk_alt_code(float alt, unsigned bits);
float udb_trk_alt(std::uint32_t code, unsigned bits);

// The 12-byte stored record of an active-log point and back.
void udb_atrk_encode(const udb_trk_pnt_rec &p, std::uint8_t out[12]);
udb_trk_pnt_rec udb_atrk_decode(const std::uint8_t in[12]);
// Point i of a saved track's point area (97 bits each) and back.
void udb_strk_encode(const udb_trk_pnt_rec &p, std::uint8_t *area, unsigned i);
udb_trk_pnt_rec udb_strk_decode(const std::uint8_t *area, unsigned i);

// The record of the track events (116, 117, 118): the track index, then the change mask of 118
// (0x01 stored, 0x02 display flag set, 0x04 colour set).
struct udb_trk_change {
    std::uint8_t track;
    std::uint8_t mask;
};

// Names of saved tracks compare as names always did: upper-cased, then as signed 8-bit values,
// at most 29 characters.
int udb_trk_name_cmp(const char *a, const char *b);

// The saved tracks behind the track access layer (indexes 0-24).
void udb_strk_init();
void udb_strk_load();
void udb_strk_delete(std::uint8_t track);
std::uint8_t udb_strk_get_info(std::uint8_t op, std::uint32_t n, std::uint8_t track,
                               std::uint16_t *first, std::uint16_t *last);
std::uint8_t udb_strk_get_hdr(std::uint8_t op, std::uint8_t track, void *out);
std::uint8_t udb_strk_get_pnt(std::uint8_t op, std::uint8_t track, std::uint16_t *cursor,
                              udb_trk_pnt_rec *out);
std::uint8_t udb_strk_read_pnts(std::uint8_t track, std::uint16_t *cursor, std::uint16_t max,
                                udb_trk_pnt *out, std::uint16_t *count);
std::uint8_t udb_strk_put_hdr(const udb_trk_hdr_rec *hdr, std::uint8_t *track);
std::uint8_t udb_strk_put(std::uint8_t op, std::uint8_t track, const void *value);
std::uint8_t udb_strk_append(std::uint8_t op, std::uint8_t track, const udb_trk_pnt_rec *pnt);
