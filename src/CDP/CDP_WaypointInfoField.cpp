// The waypoint information field.

#include "CDP/CDP_WaypointInfoField.h"

#include "BMP/bmp.h"
#include "CDP/CDP_intf.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Shows a waypoint's symbol, name and comment as child fields, with a button below them that opens
// a waypoint editor. The constructor reads the record once and fills the children, but their
// windows are made later, at the first non-empty size or the first drawing, whichever comes first.
// From then on each non-empty size only lays them out again. A button press goes to the editor
// function registered for the whole program, and the parent window is told if it reports a change.
constexpr const char *kWaypointInfoFieldFile = "CDP_WaypointInfoField.cpp";
constexpr std::uint32_t kTextStyle = 3;
constexpr std::uint8_t kChildBorder = 0x3D; // 3-D lines on all sides
constexpr std::uint16_t kEditText = 657;    // "Edit Waypoint"
constexpr int kGap = 2;
constexpr int kButtonHeight = 20;

// Shared by all these fields; while it is null, editing answers false and new buttons are created
// disabled.
CDP_WaypointEditor g_editor = nullptr;

// A stored text that may lack its terminator, read up to its field size.
std::string bounded(const char *text, std::size_t size) {
    // strnlen stops at the field size, so a text that fills its field is not read past the end.
    return std::string(text, strnlen(text, size));
}

} // namespace

// Needs to be set before a field creates its children, because the button's enabled state is
// decided there once and not updated later.
void cdp_set_waypoint_editor(CDP_WaypointEditor editor) {
    g_editor = editor;
}

// False means either that no editor is set or that the editor reported no change; the caller
// treats both alike.
bool cdp_edit_waypoint(std::uint16_t waypoint, CWnd *parent) {
    return g_editor != nullptr && g_editor(waypoint, parent);
}

CDP_WaypointInfoField::CDP_WaypointInfoField(std::uint16_t waypoint, std::uint16_t colour_word)
    : CDP_GFXField(colour_word, false), m_comment("", kTextStyle, colour_word, true),
      m_name("", kTextStyle, colour_word, true), m_symbol(colour_word, CDP_NO_SYMBOL),
      m_waypoint(waypoint) {
    udb_wpt_rec rec{};
    std::uint16_t symbol = CDP_NO_SYMBOL;
    std::string name, comment;
    // If the waypoint cannot be read, the field still comes up, with empty texts and no symbol.
    if (udb_wpt_get(18, waypoint, &rec) == UDB_OK) {
        name = bounded(rec.name, sizeof rec.name - 1);
        comment = bounded(rec.comment, sizeof rec.comment - 1);
        symbol = rec.symbol;
    }
    m_name.SetText(name.c_str(), 1, true);
    m_comment.SetText(comment.c_str(), 1, true);
    m_symbol.SetBitmap(symbol, nullptr);
    for (CDP_GFXField *child :
         {static_cast<CDP_GFXField *>(&m_symbol), static_cast<CDP_GFXField *>(&m_name),
          static_cast<CDP_GFXField *>(&m_comment)}) {
        // The border counts in the heights and widths that Layout adds up, so it is set before any
        // layout takes place.
        child->SetBorderStyle(kChildBorder);
        child->Redraw();
    }
}

// Answers 0 by 0 for no symbol, for an id outside the bitmap table and for an id without an image,
// so the layout can go on without a special case.
SIZE CDP_WaypointInfoField::SymbolSize() const {
    const std::uint16_t id = m_symbol.GetSymbol();
    if (id == CDP_NO_SYMBOL || id >= BMP_COUNT)
        return {0, 0};
    const gfx_buf *image = bmp_get_by_set(id);
    if (!image)
        return {0, 0};
    return {image->width, image->height};
}

// The symbol and name share one row, as high as the taller of the two with its border. A symbol of
// 16 + 2 beside a name of 20 + 2 gives 22.
int CDP_WaypointInfoField::TopHeight() {
    const int symbol = static_cast<int>(SymbolSize().cy) + m_symbol.GetVertBorderSize();
    const int name = static_cast<int>(m_name.GetPreferredHeight()) + m_name.GetVertBorderSize();
    return std::max(symbol, name);
}

std::uint32_t CDP_WaypointInfoField::GetPreferredHeight() {
    const int comment =
        static_cast<int>(m_comment.GetPreferredHeight()) + m_comment.GetVertBorderSize();
    return static_cast<std::uint32_t>(TopHeight() + comment + kGap);
}

// The windows are made once, guarded by m_created, while the layout runs on every call. A window
// that cannot be created is treated as a fatal error.
void CDP_WaypointInfoField::CreateChildren() {
    if (!m_created) {
        // A placeholder size; Layout at the end gives every child its real rectangle.
        const RECT none{0, 0, 1, 1};
        struct Child {
            CDP_GFXField *field;
            const char16_t *name;
        };
        const Child children[] = {{&m_symbol, u"WPT_SYMBOL_FIELD"},
                                  {&m_name, u"WPT_NAME_FIELD"},
                                  {&m_comment, u"WPT_COMMENT_FIELD"}};
        for (const Child &c : children) {
            if (!c.field->CreateField(none, this, 0))
                tsk_assert_fail(kWaypointInfoFieldFile, __LINE__);
            ::SetWindowTextW(c.field->GetSafeHwnd(), c.name);
        }
        // cdp_ansi_to_wide hands over an allocated array; the unique_ptr frees it when the block
        // ends, after the button has been created.
        const std::unique_ptr<WCHAR[]> text(cdp_ansi_to_wide(txt_get(kEditText)));
        if (!m_button.Create(text.get(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, none, this,
                             kEditId))
            tsk_assert_fail(kWaypointInfoFieldFile, __LINE__);
        // Without a waypoint screen there is nothing to edit with.
        m_button.EnableWindow(g_editor != nullptr);
        m_created = 1;
    }
    Layout();
}

// Places everything from the top down inside the content box. From a top of 0, with a row height
// of 22 and a comment of 22, the comment runs from 24 to 46 and the button from 48 to 68.
void CDP_WaypointInfoField::Layout() {
    RECT client;
    GetClientRect(&client);
    const RECT in = ContentBox(client);
    const int top = TopHeight();
    const SIZE bitmap = SymbolSize();

    // The width starts as bitmap plus border and is then widened to the row height if smaller: 16
    // + 2 = 18 becomes 22 in a row of 22, so the name begins at 24. With no bitmap the square
    // still keeps its place.
    RECT symbol{in.left, in.top, in.left + static_cast<int>(bitmap.cx) + m_symbol.GetBorderSize(),
                in.top + top};
    // A square at least.
    symbol.right = std::max<LONG>(symbol.right, symbol.left + top);
    const RECT name{symbol.right + kGap, in.top, in.right, in.top + top};
    const int comment_top = in.top + top + kGap;
    const RECT comment{in.left, comment_top, in.right,
                       comment_top + static_cast<int>(m_comment.GetPreferredHeight()) +
                           m_comment.GetVertBorderSize()};
    const RECT button{in.left, comment.bottom + kGap, in.right,
                      comment.bottom + kGap + kButtonHeight};
    m_symbol.SetRect(&symbol);
    m_name.SetRect(&name);
    m_comment.SetRect(&comment);
    m_button.MoveWindow(&button, TRUE);
}

// Nothing is drawn here, since the children paint themselves. This call makes them if no usable
// size message has done so yet; they need this field's window as parent, hence the handle check.
void CDP_WaypointInfoField::DrawContent(const RECT *) {
    if (!m_created && m_hWnd)
        CreateChildren();
}

BOOL CDP_WaypointInfoField::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == WM_SIZE) {
        // The base class handles the new size first, and its answer is what gets returned.
        const BOOL handled = CDP_GFXField::OnWndMsg(msg, w, l, result);
        RECT client;
        GetClientRect(&client);
        // An empty client area leaves no room to lay out, so creation and layout wait for the next
        // real size.
        if (!IsRectEmpty(&client)) {
            if (!m_created)
                CreateChildren();
            else
                Layout();
        }
        return handled;
    }
    // Both the command id and the sender's handle must match; other commands go to the base class.
    if (msg == WM_COMMAND && LOWORD(w) == kEditId &&
        reinterpret_cast<HWND>(l) == m_button.GetSafeHwnd()) {
        // The handle is copied because the editor may destroy this object. After the call only
        // local variables are used, and IsWindow decides whether the parent is still told.
        const HWND self = m_hWnd;
        const bool changed = cdp_edit_waypoint(m_waypoint, this);
        // The screen may have closed the field's owner meanwhile.
        if (changed && ::IsWindow(self))
            if (HWND parent = ::GetParent(self))
                ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(kEditId, 0),
                               reinterpret_cast<LPARAM>(self));
        *result = 0;
        return TRUE;
    }
    return CDP_GFXField::OnWndMsg(msg, w, l, result);
}
