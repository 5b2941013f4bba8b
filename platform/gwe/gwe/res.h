// Resources as C++ data: each deliverable registers its tables (strings, bitmaps, icons, dialog,
// menu, tool-bar and menu-bar templates) under its module handle, and the resource calls find
// them there by id. Texts are zero-terminated UTF-16; pixel rows run top-down.
#pragma once

#include "gwe/gdi.h"
#include "gwe/handles.h"

#include <cstdint>
#include <span>

inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT DI_NORMAL = 0x0003;
inline constexpr int I_IMAGENONE = -2;

// Menu item flags of menu templates.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;

namespace gwe::res {

struct StringEntry {
    UINT id;
    const char16_t *text;
};

struct Bitmap565 {
    UINT id;
    int width;
    int height;
    std::span<const std::uint16_t> pixels;
};

struct Bitmap8 {
    UINT id;
    int width;
    int height;
    std::span<const std::uint32_t> palette; // 0x00RRGGBB
    std::span<const std::uint8_t> pixels;
};

// An icon: RGB565 pixels and a mask, one byte per pixel, non-zero where the icon is transparent.
struct IconData {
    UINT id;
    int width;
    int height;
    std::span<const std::uint16_t> pixels;
    std::span<const std::uint8_t> mask;
};

// Class names of dialog items for the standard controls.
inline constexpr const char16_t *kButton = u"BUTTON";
inline constexpr const char16_t *kEdit = u"EDIT";
inline constexpr const char16_t *kStatic = u"STATIC";
inline constexpr const char16_t *kListBox = u"LISTBOX";
inline constexpr const char16_t *kScrollBar = u"SCROLLBAR";
inline constexpr const char16_t *kComboBox = u"COMBOBOX";

// A control of a dialog template; rect in dialog units. An item shows text, or the image with
// image_id when that is not 0.
struct DialogItem {
    const char16_t *class_name;
    const char16_t *text;
    UINT image_id;
    int id;
    DWORD style;
    DWORD ex_style;
    RECT rect;
};

struct DialogTemplate {
    UINT id;
    DWORD style;
    DWORD ex_style;
    RECT rect; // dialog units
    const char16_t *caption;
    const char16_t *font; // with DS_SETFONT
    int font_points;
    std::span<const DialogItem> items;
};

struct MenuItem {
    UINT id;
    const char16_t *text;
    UINT flags;                        // MF_*
    std::span<const MenuItem> submenu; // with MF_POPUP
};

struct MenuTemplate {
    UINT id;
    std::span<const MenuItem> items;
};

struct ToolBarButton {
    int image;
    int command;
    BYTE state;
    BYTE style;
};

struct ToolBarTemplate {
    UINT id;
    UINT bitmap_id;
    int image_width;
    int image_height;
    std::span<const ToolBarButton> buttons;
};

struct MenuBarButton {
    int image; // or I_IMAGENONE
    int command;
    BYTE state;
    BYTE style;
    UINT text_id;
    UINT submenu; // index of a submenu of the bar's menu, or 0xFFFF for none
};

struct MenuBarTemplate {
    UINT id;
    UINT menu_id;
    std::span<const MenuBarButton> buttons;
};

struct Module {
    std::span<const StringEntry> strings;
    std::span<const Bitmap565> bitmaps565;
    std::span<const Bitmap8> bitmaps8;
    std::span<const IconData> icons;
    std::span<const DialogTemplate> dialogs;
    std::span<const MenuTemplate> menus;
    std::span<const ToolBarTemplate> toolbars;
    std::span<const MenuBarTemplate> menubars;
};

// Registers (or replaces) the tables of a module; a null instance is the program's module. The
// data must live as long as the process.
void register_module(HINSTANCE instance, const Module &tables);

const DialogTemplate *find_dialog(HINSTANCE instance, UINT id);
const MenuTemplate *find_menu(HINSTANCE instance, UINT id);
const ToolBarTemplate *find_toolbar(HINSTANCE instance, UINT id);
const MenuBarTemplate *find_menubar(HINSTANCE instance, UINT id);

// The size of a loaded icon; false for a handle that names none.
bool icon_size(HICON icon, SIZE *size);

} // namespace gwe::res

// With max_count 0 the buffer receives a read-only pointer to the text itself.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int max_count);
// `name` is MAKEINTRESOURCE(id). A bitmap resource becomes a DIB section of its own depth.
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker,
                UINT flags);
BOOL DestroyIcon(HICON icon);
