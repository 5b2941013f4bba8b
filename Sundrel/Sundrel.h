// The desktop-connection library's exports, in the RAPI extension form: the storage locations
// that can hold map images, a location's map products, erasing a location's map, streaming a map
// image from or to a location (the card's NAND regions or the map files of the store and the
// storage cards), and the library's version.
#pragma once

#include "rapi/rapi.h"

#include <cstdint>
#include <string>

DWORD GetStorageLocations(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out,
                          IRAPIStream *stream);
DWORD GetLocationMPS(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream);
DWORD EraseLocation(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream);
DWORD OpenLocationForRead(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out,
                          IRAPIStream *stream);
DWORD OpenLocationForWrite(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out,
                           IRAPIStream *stream);
DWORD GetSundrelVersion(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream);

// The waypoint and track exports: the navigation program's waypoints and tracks, read and written
// over the request link (the program is started when needed). An input other than the record its
// request carries gives 87 with no output and sends nothing; otherwise the output block has the
// reply's size and holds the reply, or zeros when the link failed (its result is returned) or the
// reply had another length (13).
DWORD GetWaypointCount(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream);
DWORD GetWaypoint(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream);
DWORD PutWaypoint(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream);
DWORD GetTrackCount(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream);
DWORD GetTrackDescription(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out,
                          IRAPIStream *stream);
DWORD GetTrackPoints(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream);
DWORD PutTrack(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream);
DWORD PutTrackPoints(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *stream);

// Offers the exports as the library "Sundrel.dll" to the platform's loader; a load of it makes the
// library's application object.
void sundrel_register_library();

// The library's application object: made when the library is loaded into a process, it only sets
// the text language (from the registry, else the system's).
class CSundrelApp {
public:
    CSundrelApp();
};

// Records.
inline constexpr std::uint32_t STORAGE_LOC_REC_SIZE = 76;
inline constexpr std::uint32_t LOCATION_REQ_SIZE = 72;
inline constexpr std::uint32_t LOCATION_NAME_CHARS = 32;
enum : std::uint8_t { LOC_STORE = 0, LOC_CARD = 1, LOC_STORAGE_CARD = 2 };
inline constexpr const char16_t *LOC_CARD_NAME = u"cf Kez";
// The program's waypoint and track records (passed through as they are) and the most points one
// GetTrackPoints asks for.
inline constexpr std::uint32_t LINK_WPT_REC_SIZE = 312;
inline constexpr std::uint32_t LINK_TRK_DESC_SIZE = 60;
inline constexpr std::uint32_t LINK_TRK_POINT_SIZE = 24;
inline constexpr std::uint32_t LINK_TRK_POINTS_MAX = 10000;
// Space kept free on the store and on storage cards.
inline constexpr std::uint32_t LOC_RESERVE = 512000;
inline constexpr std::uint32_t TRANSFER_CHUNK = 8192;
inline constexpr DWORD TRANSFER_TIMEOUT_MS = 30000;

// The card driver's control codes of the NAND regions (device type 7, method 3). A region write
// carries its data after its 16-byte record {u32 offset, u32 0, u32 length, u8 region}.
constexpr DWORD link_card_code(DWORD function) {
    return (7u << 16) | (function << 2) | 3u;
}
inline constexpr DWORD IOCTL_CARD_RGN_READ_CODE = link_card_code(0x802);
inline constexpr DWORD IOCTL_CARD_RGN_ERASE_CODE = link_card_code(0x804);
inline constexpr DWORD IOCTL_CARD_RGN_WRITE_CODE = link_card_code(0x805);
inline constexpr DWORD IOCTL_CARD_RGN_RESIZE_CODE = link_card_code(0x806);
inline constexpr DWORD IOCTL_CARD_RGN_SIZE_CODE = link_card_code(0x807);

// The card's map regions.
inline constexpr std::uint8_t RGN_BASE_MAP = 3;
inline constexpr std::uint8_t RGN_SUPP_MAP = 10;
inline constexpr std::uint8_t RGN_UNUSED = 15;

// The handheld's name: "Desc", else "Name" of HKLM "\Ident", else "Device"; at most 31
// characters.
std::u16string link_device_name();
// The map file of a location and map type; empty for another type.
std::u16string link_location_path(std::u16string_view location, std::uint8_t type);
// Appends a line to "\Morvex\Sundrel.txt" under a header with the local time.
void link_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The card: its port among the active drivers, opened after the program let it go.
bool link_card_port_find(std::u16string *name);
HANDLE link_card_open();
void link_card_close(HANDLE card);
bool link_region_in_use(HANDLE card, std::uint8_t region);
