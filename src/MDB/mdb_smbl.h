// Symbols of map objects: which bitmap (BMP/bmp.h) stands for an object kind, a point type and its
// subtype, and the tables of the extended (marine) area, line and point types with their symbols
// and name texts.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t MDB_SMBL_DEFAULT = 148;      // objects without a symbol
inline constexpr std::uint16_t MDB_SMBL_INTERSECTION = 139; // intersections
inline constexpr std::uint16_t MDB_SMBL_HELIPORT = 93;
inline constexpr std::uint8_t MDB_NO_SUBTYPE = 0xFF;

// A row of an extended-type table: the subtable of the type (255 none), the symbol and the text
// id of the name.
struct mdb_smbl_rec {
    std::uint8_t sub;
    std::uint8_t zero;
    std::uint16_t symbol;
    std::uint16_t text;
};
struct mdb_smbl_sub {
    std::uint32_t count;
    const mdb_smbl_rec *rows;
};
struct mdb_smbl_tbl {
    std::uint16_t first, last; // the types of the table
    std::uint16_t sub_count;
    const mdb_smbl_rec *types;
    const mdb_smbl_sub *subs;
};

// Extended area types 0x80-0x87, line types 0x40-0x47 and point types 0x100-0x109.
extern const mdb_smbl_tbl mdb_smbl_area;
extern const mdb_smbl_tbl mdb_smbl_line;
extern const mdb_smbl_tbl mdb_smbl_point;

// The row of a type, or of its subtype. A type outside the table, or a subtype beyond its
// subtable, is reported (once per table, type and subtype) and takes row 0.
const mdb_smbl_rec *mdb_smbl_row(const mdb_smbl_tbl *table, std::uint16_t type,
                                 std::uint8_t subtype);
// Symbol (as a pointer to the table entry) and name text of an extended point type.
const std::uint16_t *mdb_smbl_pnt(std::uint16_t type, std::uint8_t subtype);
std::uint16_t mdb_smbl_txt(std::uint16_t type, std::uint8_t subtype);
// Name texts of extended area and line types.
std::uint16_t mdb_smbl_pnt_txt(std::uint16_t type, std::uint8_t subtype);
std::uint16_t mdb_smbl_line_txt(std::uint16_t type, std::uint8_t subtype);

// The symbol of an object kind (points of interest by type and subtype, intersections, the
// default for the rest), also handed out as a pointer to its table entry when `out` is given.
std::uint16_t mdb_typ_symbol(std::uint8_t kind, std::uint16_t type, std::uint8_t subtype,
                             const std::uint16_t **out);
std::uint16_t mdb_poi_sub_symbol(std::uint16_t type, std::uint8_t subtype,
                                 const std::uint16_t **out);
// Symbols of the exit facility kinds 0-13 and the truck services 0-6 (the default otherwise).
const std::uint16_t *mdb_exit_fac_symbol(unsigned kind);
const std::uint16_t *mdb_truck_svc_symbol(unsigned service);
