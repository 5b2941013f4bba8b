// The request link's client side, shared by the bridges: it finds the running navigation
// program's main window by its title (starting the program when asked), sends it a request as
// WM_COPYDATA and reads the reply that the program leaves in the named mapping
// "SUNDRELFILEMAP". Also the bridges' choice of language and their text table.
#pragma once

#include "ce/types.h"
#include "gwe/window.h"

#include <cstdint>
#include <string>

// Request codes.
inline constexpr std::uint32_t LINK_CMD_DEVICE_HOLD = 0;
inline constexpr std::uint32_t LINK_CMD_MAPS_HOLD = 1;
inline constexpr std::uint32_t LINK_CMD_WPT_COUNT = 2;
inline constexpr std::uint32_t LINK_CMD_WPT_GET = 3;
inline constexpr std::uint32_t LINK_CMD_WPT_PUT = 4;
inline constexpr std::uint32_t LINK_CMD_TRK_COUNT = 6;
inline constexpr std::uint32_t LINK_CMD_TRK_DESC = 7;
inline constexpr std::uint32_t LINK_CMD_TRK_POINTS = 8;
inline constexpr std::uint32_t LINK_CMD_TRK_PUT = 9;
inline constexpr std::uint32_t LINK_CMD_TRK_PUT_POINTS = 10;
inline constexpr std::uint32_t LINK_CMD_LOC_MPS = 11;
inline constexpr std::uint32_t LINK_CMD_FIND_ADDRESS = 12;

// Results (the platform's error numbers).
inline constexpr DWORD LINK_OK = 0;
inline constexpr DWORD LINK_NO_WINDOW = 1168;  // no window, the send failed or went unhandled
inline constexpr DWORD LINK_NO_WND_OBJ = 1400; // no window object for the handle
inline constexpr DWORD LINK_NO_REPLY = 30;     // no reply mapping, or one that cannot be read
inline constexpr DWORD LINK_BAD_MAPPING = 5;   // the mapping handle is invalid
inline constexpr DWORD LINK_OTHER_REPLY = 13;  // the reply answers another request

// The reply mapping's name and its header size ({u32 code, u32 length}).
inline constexpr const WCHAR *LINK_REPLY_MAPPING = u"SUNDRELFILEMAP";
inline constexpr std::uint32_t LINK_REPLY_HDR = 8;

// What a send hands back; each part is optional. A reply is wanted when `size` or `length` is
// given: min(reply length, *size) bytes go to `buffer`, the full length to *length, and with
// `alloc` a LocalAlloc block of the whole reply (null for an empty one) is handed over.
struct link_reply {
    void *buffer = nullptr;
    const std::uint32_t *size = nullptr;
    std::uint8_t **alloc = nullptr;
    std::uint32_t *length = nullptr;
};

// Sends one request; `start` starts the program when no window is found.
DWORD link_send_cmd(std::uint32_t code, const void *request, std::uint32_t request_size, bool start,
                    const link_reply &reply = {});
// Takes the reply of `code` from a view of the mapping that holds `held` bytes: LINK_OK,
// LINK_OTHER_REPLY, or LINK_NO_REPLY when the view cannot hold the header or the length it
// claims.
DWORD link_take_reply(const std::uint8_t *view, std::size_t held, std::uint32_t code,
                      const link_reply &reply);
// The window-enumeration callback: lparam points at the HWND to fill.
BOOL link_find_app_wnd(HWND hwnd, LPARAM lparam);
// Starts the program from the path the registry gives; true when it was started.
bool link_start_app();
// Codes 0 (which 0, the card device) and 1 (which 1, the map files): release or take back.
DWORD link_hold(bool release, std::uint32_t which);

// The language index chosen in the registry (stored from the system's when missing).
unsigned link_select_language();
// The table whose text 0 names the system's language, or 0.
unsigned link_sys_language();
// A text of the library's table in the chosen language.
std::u16string link_txt(unsigned id);
// The language the table's texts are in now, and switching it (an index out of range is 0).
unsigned link_table_language();
void link_set_table_language(unsigned language);
// A wide copy of an 8-bit text of the table's code page (1252).
std::u16string link_txt_wide(const char *text);
// The assertion report of the bridges: a beep, and with `show` a message box.
void link_assert_fail(const char *file, int line, bool show);

// Each library's table: five languages (English, Deutsch, Francais, Italiano, Espanol) of ten
// texts in code page 1252; text 0 is the language's own name.
inline constexpr unsigned LINK_LANGUAGES = 5;
inline constexpr unsigned LINK_TEXTS = 10;
struct link_text_table {
    const char *text[LINK_LANGUAGES][LINK_TEXTS];
};
extern const link_text_table link_texts;
