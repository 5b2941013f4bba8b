// The datum and ellipsoid tables and the datum shift: the abridged Molodensky transformation
// with three translations, evaluated in single precision on a double-precision position.

#include "GEO/geo.h"
#include "GEO/geo_internal.h"
#include "UTL/utl_arg.h"
#include "UTL/utl_le.h"

#include <cmath>
#include <cstring>
#include <mutex>

// clang-format off
const geo_ellipsoid geo_ellipsoid_tbl[GEO_ELLIPSOID_COUNT] = {
    /*  0 */ {6377563.5f, 0.00334085058f, 0.0066705402f},
    /*  1 */ {6377340.0f, 0.00334085058f, 0.0066705402f},
    /*  2 */ {6378160.0f, 0.00335289189f, 0.00669454178f},
    /*  3 */ {6377397.0f, 0.00334277307f, 0.00667437213f},
    /*  4 */ {6377484.0f, 0.00334277307f, 0.00667437213f},
    /*  5 */ {6378206.5f, 0.00339007541f, 0.00676865783f},
    /*  6 */ {6378249.0f, 0.00340756145f, 0.00680351118f},
    /*  7 */ {6377276.5f, 0.0033244493f, 0.00663784659f},
    /*  8 */ {6377304.0f, 0.0033244493f, 0.00663784659f},
    /*  9 */ {6378155.0f, 0.00335232983f, 0.0066934214f},
    /* 10 */ {6378160.0f, 0.00335292332f, 0.00669460464f},
    /* 11 */ {6378137.0f, 0.00335281063f, 0.00669438019f},
    /* 12 */ {6378200.0f, 0.00335232983f, 0.0066934214f},
    /* 13 */ {6378270.0f, 0.00336700329f, 0.00672267005f},
    /* 14 */ {6378388.0f, 0.00336700329f, 0.00672267005f},
    /* 15 */ {6378245.0f, 0.00335232983f, 0.0066934214f},
    /* 16 */ {6378160.0f, 0.00335289189f, 0.00669454178f},
    /* 17 */ {6378135.0f, 0.00335277943f, 0.0066943178f},
    /* 18 */ {6378137.0f, 0.00335281063f, 0.00669438019f},
    /* 19 */ {6378155.0f, 0.00335289189f, 0.00669454178f},
};

// The row number is the datum id held in the settings record, and the first column indexes
// geo_ellipsoid_tbl, so rows must not be reordered. Row 1, for example, uses ellipsoid 15. Row 107
// is only a placeholder for the shift: datum_params takes the user's own values for that id.
const geo_datum geo_datum_tbl[GEO_DATUM_COUNT] = {
    /*   0 */ {6, 162, 12, -206},
    /*   1 */ {15, 43, 163, -45},
    /*   2 */ {14, 150, 251, 2},
    /*   3 */ {2, 491, 22, -435},
    /*   4 */ {6, 143, 90, 294},
    /*   5 */ {6, 160, 8, 300},
    /*   6 */ {14, 207, -107, -52},
    /*   7 */ {14, -114, 116, 333},
    /*   8 */ {14, -145, -75, 272},
    /*   9 */ {14, 320, -550, 494},
    /*  10 */ {14, -124, 234, 25},
    /*  11 */ {2, 133, 48, -148},
    /*  12 */ {2, 134, 48, -149},
    /*  13 */ {3, -594, -84, -471},
    /*  14 */ {14, 127, 769, -472},
    /*  15 */ {5, 73, -213, -296},
    /*  16 */ {14, -307, -304, 318},
    /*  17 */ {14, 148, -136, -90},
    /*  18 */ {14, -298, 304, 375},
    /*  19 */ {6, 136, 108, 292},
    /*  20 */ {5, 2, -150, -181},
    /*  21 */ {6, 263, -6, -431},
    /*  22 */ {3, -674, -15, -405},
    /*  23 */ {14, -175, 38, -113},
    /*  24 */ {14, 134, -229, 29},
    /*  25 */ {14, 206, -172, 6},
    /*  26 */ {3, 377, -681, 50},
    /*  27 */ {14, -230, 199, 752},
    /*  28 */ {14, -211, -147, -111},
    /*  29 */ {14, 87, 98, 121},
    /*  30 */ {14, 86, 98, 119},
    /*  31 */ {14, 78, 231, 97},
    /*  32 */ {14, 133, 321, -50},
    /*  33 */ {18, 0, 0, 0},
    /*  34 */ {14, -84, 22, -209},
    /*  35 */ {5, 100, 248, -259},
    /*  36 */ {14, -252, 209, 751},
    /*  37 */ {14, 73, -46, 86},
    /*  38 */ {14, 156, 271, 189},
    /*  39 */ {19, 767, 358, 176},
    /*  40 */ {7, -289, -734, -257},
    /*  41 */ {7, -214, -836, -303},
    /*  42 */ {10, 3, -15, 0},
    /*  43 */ {1, -506, 122, -611},
    /*  44 */ {14, -208, 435, 229},
    /*  45 */ {14, -191, 77, 204},
    /*  46 */ {7, 97, -787, -86},
    /*  47 */ {14, -145, 187, -103},
    /*  48 */ {8, 11, -851, -5},
    /*  49 */ {5, -42, -124, -147},
    /*  50 */ {6, 90, -40, -88},
    /*  51 */ {5, 133, 79, 72},
    /*  52 */ {5, 133, 77, 51},
    /*  53 */ {6, -41, 220, 134},
    /*  54 */ {14, 289, 124, -60},
    /*  55 */ {3, -639, -405, -60},
    /*  56 */ {6, -31, -146, -47},
    /*  57 */ {14, -912, 58, -1227},
    /*  58 */ {6, 92, 93, -122},
    /*  59 */ {5, 5, -135, -172},
    /*  60 */ {5, 4, -154, -178},
    /*  61 */ {5, 10, -158, -187},
    /*  62 */ {5, 0, -125, -201},
    /*  63 */ {5, 7, -152, -178},
    /*  64 */ {5, 0, -125, -194},
    /*  65 */ {5, 8, -160, -176},
    /*  66 */ {5, 9, -152, -178},
    /*  67 */ {5, -11, -114, -195},
    /*  68 */ {5, 12, -130, -190},
    /*  69 */ {5, -1, -140, -165},
    /*  70 */ {11, 0, 0, 0},
    /*  71 */ {6, 247, 148, -369},
    /*  72 */ {6, 231, 196, -482},
    /*  73 */ {6, 249, 156, -381},
    /*  74 */ {14, 2, -374, -172},
    /*  75 */ {14, 425, 169, -81},
    /*  76 */ {12, 130, -110, 13},
    /*  77 */ {5, -61, 285, 181},
    /*  78 */ {6, 346, 1, -224},
    /*  79 */ {0, -375, 111, -431},
    /*  80 */ {14, 307, 92, -127},
    /*  81 */ {3, -587, -16, -393},
    /*  82 */ {14, -185, -165, -42},
    /*  83 */ {14, 288, -175, 376},
    /*  84 */ {14, -16, -196, -93},
    /*  85 */ {5, -11, -72, 101},
    /*  86 */ {14, 128, 283, -22},
    /*  87 */ {14, -164, -138, 189},
    /*  88 */ {14, -94, 948, 1262},
    /*  89 */ {14, 225, 65, -9},
    /*  90 */ {3, -499, 37, -563},
    /*  91 */ {14, -170, -42, -84},
    /*  92 */ {14, 203, -141, -53},
    /*  93 */ {14, 355, -16, -74},
    /*  94 */ {4, -616, -97, 251},
    /*  95 */ {16, 57, -1, 41},
    /*  96 */ {9, -7, 10, 26},
    /*  97 */ {14, 499, 249, -314},
    /*  98 */ {14, 104, -167, 38},
    /*  99 */ {7, 689, -691, 46},
    /* 100 */ {3, 128, -481, -664},
    /* 101 */ {14, 632, -438, 609},
    /* 102 */ {6, -51, -391, 36},
    /* 103 */ {13, -101, -52, 39},
    /* 104 */ {17, 0, 0, -5},
    /* 105 */ {18, 0, 0, 0},
    /* 106 */ {14, 265, -120, 358},
    /* 107 */ {18, 0, 0, 0},
    /* 108 */ {3, -593, -26, -478},
    /* 109 */ {14, 637, 549, 203},
    /* 110 */ {3, -675, 205, -475},
};

// Runs parallel to geo_datum_tbl: the same index gives the name and the parameters, as with 105
// for "WGS 84" and 107 for "User". A change of order has to be made in both tables.
const char *const geo_datum_names[GEO_DATUM_COUNT] = {
    "Adindan",
    "Afgooye",
    "AIN EL ABD '70",
    "Anna 1 Ast '65",
    "ARC 1950",
    "ARC 1960",
    "Ascnsn Isld '58",
    "Astro B4 Sorol",
    "Astro Bcn \"E\"",
    "Astr Dos 71/4",
    "Astro Stn '52",
    "Aus Geod '66",
    "Aus Geod '84",
    "Austria",
    "Bellevue (IGN)",
    "Bermuda 1957",
    "Bogota Observ",
    "Campo Inchspe",
    "Canton Ast '66",
    "Cape",
    "Cape Canavrl",
    "Carthage",
    "CH-1903",
    "Chatham 1971",
    "Chua Astro",
    "Corrego Alegr",
    "Djakarta",
    "Dos 1968",
    "Easter Isld 67",
    "European 1950",
    "European 1979",
    "Finland Hayfrd",
    "Gandajika Base",
    "GDA",
    "Geod Datm '49",
    "Guam 1963",
    "Gux 1 Astro",
    "Hjorsey 1955",
    "Hong Kong '63",
    "Taiwan",
    "Indian Bngldsh",
    "Indian Thailand",
    "Indonesia 74",
    "Ireland 1965",
    "ISTS 073 Astro",
    "Johnston Island",
    "Kandawala",
    "Kergueln Islnd",
    "Kertau 1948",
    "L.C. 5 Astro",
    "Liberia 1964",
    "Luzon Mindanao",
    "Luzon Philippine",
    "Mahe 1971",
    "Marco Astro",
    "Massawa",
    "Merchich",
    "Midway Ast '61",
    "Minna",
    "NAD27 Alaska",
    "NAD27 Bahamas",
    "NAD27 Canada",
    "NAD27 Canal Zn",
    "NAD27 Caribbn",
    "NAD27 Central",
    "NAD27 CONUS",
    "NAD27 Cuba",
    "NAD27 Grnland",
    "NAD27 Mexico",
    "NAD27 San Sal",
    "NAD83",
    "Nhrwn Masirah",
    "Nhrwn Saudi A",
    "Nhrwn United A",
    "Naparima BWI",
    "Obsrvtorio '66",
    "Old Egyptian",
    "Old Hawaiian",
    "Oman",
    "Ord Srvy GB",
    "Pico De Las Nv",
    "Potsdam",
    "Ptcairn Ast '67",
    "Prov S Am '56",
    "Prov S Chln '63",
    "Puerto Rico",
    "Qatar National",
    "Qornoq",
    "Reunion",
    "Rome 1940",
    "RT 90",
    "Santo (Dos)",
    "Sao Braz",
    "Sapper Hill '43",
    "Schwarzeck",
    "Sth Amrcn '69",
    "South Asia",
    "SE Base",
    "SW Base",
    "Timbalai 1948",
    "Tokyo",
    "Tristan Ast '68",
    "Viti Levu 1916",
    "Wake-Eniwetok",
    "WGS 72",
    "WGS 84",
    "Zanderij",
    "User",
    "Dutch",
    "Hu-Tzu-Shan",
    "Croatia",
};
// clang-format on

namespace {

constexpr float kAWgs = 6378137.0f;
constexpr float kFWgs = 0.0033528106f;
// The double value is used where the user's flattening difference is subtracted, so that rounding
// to float happens once, after the subtraction.
constexpr double kFWgsExact = 0.0033528106647474805;
constexpr double kPi = 3.1415926535898;
constexpr double kHalfPi = 1.5707963267949;

// Guards g_rec. The record is copied in and out whole under the lock, so a reader never sees the
// id of one datum with the parameters of another.
std::mutex g_lock;
// Until a record is put in force the datum is WGS 84, and positions pass through unshifted.
geo_settings_rec g_rec = {{0.0, 0.0f, 0.0f, 0.0f, 0.0f}, GEO_DATUM_WGS84};

// The ellipsoid of the datum in force, and the translation already signed for the direction of the
// shift.
struct Params {
    float a;
    float f;
    float e2;
    float t[3]; // translation applied by the shift
};

// Parameters of the datum for a shift to WGS 84 (to_wgs = true) or from it.
Params datum_params(const geo_settings_rec &rec, bool to_wgs) {
    Params p;
    float sign = to_wgs ? 1.0f : -1.0f;
    if (rec.datum == GEO_DATUM_USER) {
        // The user's differences are WGS 84 minus datum, hence the subtraction: a da of -251 gives
        // an axis of 6378388 m.
        p.a = static_cast<float>(6378137.0 - rec.user.da);
        p.f = static_cast<float>(kFWgsExact - rec.user.df * 0.0001);
        // The record holds no eccentricity, so it is derived from the flattening as e2 = 2f - f^2.
        p.e2 = 2.0f * p.f - p.f * p.f;
        // The user's translation is stored datum -> WGS 84, in whole metres.
        p.t[0] = sign * static_cast<float>(mth_round_f(rec.user.dx));
        p.t[1] = sign * static_cast<float>(mth_round_f(rec.user.dy));
        p.t[2] = sign * static_cast<float>(mth_round_f(rec.user.dz));
    } else {
        // The id is used as an index without a check, so a record put in force must hold an id
        // below GEO_DATUM_COUNT.
        const geo_datum &d = geo_datum_tbl[rec.datum];
        const geo_ellipsoid &e = geo_ellipsoid_tbl[d.ellipsoid];
        p.a = e.a;
        p.f = e.f;
        p.e2 = e.e2;
        // The table holds WGS 84 -> datum.
        p.t[0] = -sign * d.dx;
        // Datum 1 is stored as 43, 163, -45: a shift to WGS 84 applies -43, -163, 45, and a shift
        // from it the stored values.
        p.t[1] = -sign * d.dy;
        p.t[2] = -sign * d.dz;
    }
    return p;
}

// Moves a position between the datum in force and WGS 84: the translation is split into metres
// east and north, the change of ellipsoid is added to the north part, and both are turned into
// angles. The input is read in full before the output is written, which is what lets in and out be
// the same object.
void shift(const utl_pos_rad *in, utl_pos_rad *out, bool to_wgs) {
    // One copy serves the whole shift, so a datum change on another thread cannot take effect
    // halfway through.
    geo_settings_rec rec = geo_settings_current();
    if (rec.datum == GEO_DATUM_WGS84) {
        *out = *in;
        return;
    }
    Params d = datum_params(rec, to_wgs);
    // The position stays in double. Only the small correction is worked out in float, so its
    // rounding hardly touches the result.
    double lat = in->lat;
    double lon = in->lon;
    auto slat = static_cast<float>(std::sin(lat));
    auto clat = static_cast<float>(std::cos(lat));
    auto slon = static_cast<float>(std::sin(lon));
    auto clon = static_cast<float>(std::cos(lon));
    // Unit vectors pointing east and north at the position. At latitude 0 and longitude 0 they are
    // {0, 1, 0} and {0, 0, 1}, so there dy moves the point east and dz moves it north.
    const float east[3] = {-slon, clon, 0.0f};
    const float north[3] = {-slat * clon, -slat * slon, clat};
    float e = mth_vec3f_dot(east, d.t);
    float n = mth_vec3f_dot(north, d.t);

    // The source ellipsoid gives the radii and the flattening terms.
    float a_src;
    float f_src;
    float e2_src;
    float da;
    float df;
    if (to_wgs) {
        a_src = d.a;
        f_src = d.f;
        e2_src = d.e2;
        // The differences are target minus source. For a datum on ellipsoid 14, da is 6378137 -
        // 6378388 = -251 here and +251 in the other branch.
        da = kAWgs - d.a;
        df = kFWgs - d.f;
    } else {
        // The axis and flattening come from the constants; only the squared eccentricity is read
        // from the table.
        const geo_ellipsoid &w = geo_ellipsoid_tbl[GEO_ELLIPSOID_WGS84];
        a_src = kAWgs;
        f_src = kFWgs;
        e2_src = w.e2;
        da = d.a - kAWgs;
        df = d.f - kFWgs;
    }
    // Metres to move north. slat * clat * 2 is the sine of twice the latitude, so the ellipsoid
    // term vanishes at the equator and is largest near 45 degrees, while n is the translation's
    // own share.
    float k = (df * a_src + da * f_src) * slat * clat * 2.0f + n;
    // m is the radius of curvature along the meridian and r the one across it. At the equator w is
    // 1, which gives m = a(1 - e2) and r = a.
    float w = 1.0f / (1.0f - e2_src * slat * slat);
    auto sw = static_cast<float>(std::sqrt(static_cast<double>(w)));
    float m = (1.0f - e2_src) * a_src * w * sw;
    float r = a_src * sw;

    // Metres divided by a radius give radians: 100 m north is about 0.0000157. Eastward the radius
    // is that of the parallel, r * clat, which shrinks towards the poles.
    double lat2 = lat + k / m;
    double lon2 = lon + e / (r * clat);
    // The shift can carry a point over the pole. It then comes down on the opposite meridian: a
    // latitude of 1.5718 becomes 3.1416 - 1.5718 = 1.5698, and the longitude turns by half a
    // circle.
    if (lat2 > kHalfPi) {
        lat2 = kPi - lat2;
        lon2 += kPi;
    } else if (lat2 < -kHalfPi) {
        // The mirror case at the south pole: -1.5718 becomes -1.5698.
        lat2 = -kPi - lat2;
        lon2 += kPi;
    }
    out->lat = lat2;
    // The eastward shift or the half turn can push the longitude past half a circle, so it is
    // wrapped last.
    out->lon = mth_wrap_pi(&lon2);
}

} // namespace

// Reads fixed little-endian offsets: the double at 0, four floats from 8 to 23 and the datum id at
// 24. The id is taken as it is, without a range check.
void geo_settings_decode(const std::uint8_t *b, geo_settings_rec *out) {
    out->user.df = utl_le_f64(b);
    out->user.da = utl_le_f32(b + 8);
    out->user.dx = utl_le_f32(b + 12);
    out->user.dy = utl_le_f32(b + 16);
    out->user.dz = utl_le_f32(b + 20);
    out->datum = b[24];
}

void geo_settings_encode(const geo_settings_rec *rec, std::uint8_t *b) {
    utl_le_putf64(b, rec->user.df);
    utl_le_putf32(b + 8, rec->user.da);
    utl_le_putf32(b + 12, rec->user.dx);
    utl_le_putf32(b + 16, rec->user.dy);
    utl_le_putf32(b + 20, rec->user.dz);
    b[24] = rec->datum;
    // Clears the rest of the 32-byte record, so equal settings always encode to equal bytes.
    for (int i = 25; i < 32; ++i) {
        b[i] = 0;
    }
}

// Holds the same values as the initial g_rec; keep the two in step.
geo_settings_rec geo_settings_default() {
    return {{0.0, 0.0f, 0.0f, 0.0f, 0.0f}, GEO_DATUM_WGS84};
}

// Changes only the record in memory; nothing is written to the store here.
void geo_settings_use(const geo_settings_rec *rec) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_rec = *rec;
}

geo_settings_rec geo_settings_current() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_rec;
}

std::uint8_t geo_datum_get() {
    return geo_settings_current().datum;
}

void geo_user_datum_get(geo_user_datum *out) {
    *out = geo_settings_current().user;
}

void geo_datum_to_wgs84(const utl_pos_rad *in, utl_pos_rad *out) {
    shift(in, out, true);
}

void geo_wgs84_to_datum(const utl_pos_rad *in, utl_pos_rad *out) {
    shift(in, out, false);
}

// A semicircle position goes to radians, through the shift and back. UTL_TO_INTERNAL shifts from
// the datum to WGS 84, any other direction from WGS 84 to the datum. The result is 1 in every
// case, even when nothing was shifted.
std::uint8_t geo_cnvt(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    auto p = utl_arg_get<utl_pos_sc>(src);
    // A position with either coordinate missing is copied unchanged, so the marker survives. Under
    // WGS 84 the trip through radians is skipped as well, which keeps the semicircles exact.
    if (p.lat != UTL_POS_MISSING && p.lon != UTL_POS_MISSING &&
        geo_datum_get() != GEO_DATUM_WGS84) {
        utl_pos_rad r;
        utl_semi_to_rad(&r, &p, UTL_CNVT_POS, UTL_TO_DISPLAY);
        if (dir == UTL_TO_INTERNAL) {
            geo_datum_to_wgs84(&r, &r);
        } else {
            geo_wgs84_to_datum(&r, &r);
        }
        // Source and destination swap places here: the same conversion row run the other way
        // writes the radians back into p.
        utl_semi_to_rad(&p, &r, UTL_CNVT_POS, UTL_TO_INTERNAL);
    }
    utl_arg_put(dst, p);
    return 1;
}
