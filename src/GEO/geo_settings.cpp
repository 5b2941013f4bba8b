// The geodesy settings record (tag 4444): the datum in force and the parameters of the
// user-defined datum. The shifts work on the module's copy of it (geo_settings_use); the store
// holds what is saved.

#include "GEO/geo.h"
#include "GEO/geo_fmt.h"
#include "GEO/geo_internal.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "TSK/tsk.h"
#include "VPM/vpm.h"

#include <cmath>

namespace {

constexpr char kGeoSettingsFile[] = "GEO/geo_settings";

// A user datum read from the store must give a usable ellipsoid and shift: every parameter finite
// and far inside what the shift's whole-metre rounding can hold.
bool user_datum_usable(const geo_user_datum &u) {
    constexpr double kLimit = 1.0e6;
    for (double v : {u.df, static_cast<double>(u.da), static_cast<double>(u.dx),
                     static_cast<double>(u.dy), static_cast<double>(u.dz)}) {
        if (!std::isfinite(v) || std::fabs(v) > kLimit)
            return false;
    }
    return true;
}

void geo_settings_store(const geo_settings_rec &rec, nvm_chunk_ref ref) {
    std::uint8_t bytes[GEO_SETTINGS_SIZE];
    geo_settings_encode(&rec, bytes);
    nvm_write(GEO_SETTINGS_TAG, bytes, sizeof bytes, &ref);
}

// Reads the stored record. A missing, short or out-of-range record is repaired (the default,
// or the default datum) and written back when `repair` is set; answers false when the store has
// no record at all.
bool read_stored(geo_settings_rec *rec, bool repair) {
    nvm_chunk_ref ref = nullptr;
    std::uint8_t bytes[GEO_SETTINGS_SIZE];
    std::uint32_t size = nvm_read(GEO_SETTINGS_TAG, bytes, sizeof bytes, &ref);
    if (size == NVM_NONE) {
        *rec = geo_settings_default();
        if (repair) {
            geo_settings_store(*rec, nullptr);
        }
        return false;
    }
    bool bad = false;
    if (size < GEO_SETTINGS_SIZE) {
        *rec = geo_settings_default();
        bad = true;
    } else {
        geo_settings_decode(bytes, rec);
        if (rec->datum >= GEO_DATUM_COUNT) {
            rec->datum = GEO_DATUM_WGS84;
            bad = true;
        }
        if (!user_datum_usable(rec->user)) {
            rec->user = geo_settings_default().user;
            bad = true;
        }
    }
    if (bad && repair) {
        geo_settings_store(*rec, ref);
    }
    return true;
}

} // namespace

void geo_settings_load() {
    geo_settings_rec rec = geo_settings_default();
    geo_settings_use(&rec);
    read_stored(&rec, true);
    geo_settings_use(&rec);
}

void geo_settings_get() {
    geo_settings_rec rec{};
    if (read_stored(&rec, true)) {
        geo_settings_use(&rec);
    }
}

void geo_datum_set(std::uint8_t datum, std::uint8_t pos_fmt) {
    if (datum >= GEO_DATUM_COUNT) {
        tsk_assert_fail(kGeoSettingsFile, __LINE__);
        return;
    }
    geo_settings_rec rec = geo_settings_current();
    rec.datum = datum;
    nvm_chunk_ref ref = nullptr;
    nvm_get(GEO_SETTINGS_TAG, &ref);
    geo_settings_store(rec, ref);
    geo_settings_use(&rec);
    geo_fmt_select(pos_fmt);
    pvt_datum_changed();
}

void geo_fmt_set(std::uint8_t fmt) {
    const geo_fmt_props *props = geo_fmt_row_get(fmt, "GEO/GEO_intf", __LINE__).props(fmt);
    geo_datum_set(static_cast<std::uint8_t>(props->default_datum), fmt);
    vpm_event(VPM_EVT_LANGUAGE);
}
