// Inside the geodesy module: the decoded settings record and the copy of it that the shifts use.
#pragma once

#include "GEO/geo.h"

#include <cstdint>

struct geo_settings_rec {
    geo_user_datum user;
    std::uint8_t datum; // datum id in force
};

// The record as stored (32 bytes, little-endian) and back; the 7 unused bytes are written as 0.
void geo_settings_decode(const std::uint8_t *bytes, geo_settings_rec *out);
void geo_settings_encode(const geo_settings_rec *rec, std::uint8_t *bytes);
// The default record: no user-datum values, WGS 84 in force.
geo_settings_rec geo_settings_default();

// Makes a record the one in force. The shifts run on every task without a lock on the store, so
// they work on this copy, never on the store's chunk, which a later write may replace.
void geo_settings_use(const geo_settings_rec *rec);
geo_settings_rec geo_settings_current();
