// Tables in place of message maps.
//
// A class lists its private messages (WM_USER and WM_APP ranges) as MessageEntry<T> and its
// commands, command ranges, control notifications and command-update handlers as
// CommandEntry<T>, and hands them on by overriding two virtuals, each chaining to its base:
//
//   static const MessageEntry<CMapView> kMessages[];
//   static const CommandEntry<CMapView> kCommands[];
//   BOOL OnMessageTable(UINT m, WPARAM w, LPARAM l, LRESULT *r) override {
//       return afx::dispatch_message(this, kMessages, m, w, l, r) ||
//              CWnd::OnMessageTable(m, w, l, r);
//   }
//   BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override {
//       return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
//              CWnd::OnCommandTable(id, code, extra, info);
//   }
//
// A command entry covers the ids first..last (first == last for one command) with the code
// CN_COMMAND for commands and BN_CLICKED-like control notifications of the same number, another
// notification code of WM_COMMAND, or afx::notify(code) for a WM_NOTIFY code. OnCmd takes
// void(), void(UINT id), BOOL(UINT id) (FALSE passes the command on) or void(NMHDR *, LRESULT *);
// OnUpdate takes void(CCmdUI *).
#pragma once

#include "gwe/window.h"

#include <cstddef>
#include <span>

class CCmdTarget;
class CMenu;
class CWnd;

inline constexpr int CN_COMMAND = 0;
inline constexpr int CN_UPDATE_COMMAND_UI = -1;

// Filled instead of calling the handler when the router only asks whether one exists.
struct AFX_CMDHANDLERINFO {
    CCmdTarget *pTarget;
};

// The extra data of a WM_NOTIFY routed as a command.
struct AFX_NOTIFY {
    LRESULT *pResult;
    NMHDR *pNMHDR;
};

// The state of one user-interface item (a menu item or a tool button) during a command-update
// pass: the handler of its command says whether it is enabled, checked (pressed) or shows a text.
class CCmdUI {
public:
    CCmdUI() = default;
    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int check = 1);
    virtual void SetRadio(BOOL on = TRUE);
    virtual void SetText(LPCTSTR text);
    void ContinueRouting() { m_bContinueRouting = TRUE; }
    // Offers the item to the target's update handlers; without one, and with
    // `disable_if_no_handler`, an item whose command has no handler either is disabled.
    BOOL DoUpdate(CCmdTarget *target, BOOL disable_if_no_handler);

    UINT m_nID = 0;
    UINT m_nIndex = 0;
    UINT m_nIndexMax = 0;
    CMenu *m_pMenu = nullptr;
    CMenu *m_pSubMenu = nullptr;
    CMenu *m_pParentMenu = nullptr;
    CWnd *m_pOther = nullptr;
    BOOL m_bEnableChanged = FALSE;
    BOOL m_bContinueRouting = FALSE;
};

namespace afx {

constexpr int notify(UINT code) {
    return static_cast<int>((static_cast<std::uint32_t>(WM_NOTIFY) << 16) | (code & 0xFFFF));
}

template <class T> struct CommandHandler {
    enum class Kind { None, Plain, WithId, Passable, Notify };
    Kind kind = Kind::None;
    void (T::*plain)() = nullptr;
    void (T::*with_id)(UINT) = nullptr;
    BOOL (T::*passable)(UINT) = nullptr;
    void (T::*notify)(NMHDR *, LRESULT *) = nullptr;

    constexpr CommandHandler() = default;
    constexpr CommandHandler(std::nullptr_t) {}
    template <class B> constexpr CommandHandler(void (B::*f)()) : kind(Kind::Plain), plain(f) {}
    template <class B>
    constexpr CommandHandler(void (B::*f)(UINT)) : kind(Kind::WithId), with_id(f) {}
    template <class B>
    constexpr CommandHandler(BOOL (B::*f)(UINT)) : kind(Kind::Passable), passable(f) {}
    template <class B>
    constexpr CommandHandler(void (B::*f)(NMHDR *, LRESULT *)) : kind(Kind::Notify), notify(f) {}
};

} // namespace afx

template <class T> struct MessageEntry {
    UINT msg;
    LRESULT (T::*handler)(WPARAM, LPARAM);
};

template <class T> struct CommandEntry {
    UINT first;
    UINT last;
    int code;
    afx::CommandHandler<T> OnCmd;
    void (T::*OnUpdate)(CCmdUI *) = nullptr;
};

namespace afx {

// Runs the entry for `msg`; FALSE when the table has none.
template <class T>
BOOL dispatch_message(T *self, std::span<const MessageEntry<T>> table, UINT msg, WPARAM w, LPARAM l,
                      LRESULT *result) {
    for (const auto &e : table)
        if (e.msg == msg && e.handler) {
            const LRESULT r = (self->*e.handler)(w, l);
            if (result)
                *result = r;
            return TRUE;
        }
    return FALSE;
}

template <class T, std::size_t N>
BOOL dispatch_message(T *self, const MessageEntry<T> (&table)[N], UINT msg, WPARAM w, LPARAM l,
                      LRESULT *result) {
    return dispatch_message(self, std::span<const MessageEntry<T>>(table), msg, w, l, result);
}

// Runs (or, with `info`, only finds) the entry for the command or notification; FALSE when the
// table has none, or when a BOOL handler passed the command on.
template <class T>
BOOL dispatch_command(T *self, std::span<const CommandEntry<T>> table, UINT id, int code,
                      void *extra, AFX_CMDHANDLERINFO *info) {
    using Kind = typename CommandHandler<T>::Kind;
    for (const auto &e : table) {
        if (id < e.first || id > e.last)
            continue;
        if (code == CN_UPDATE_COMMAND_UI) {
            if (!e.OnUpdate)
                continue;
            if (info) {
                info->pTarget = self;
                return TRUE;
            }
            auto *ui = static_cast<CCmdUI *>(extra);
            ui->m_bContinueRouting = FALSE;
            (self->*e.OnUpdate)(ui);
            return !ui->m_bContinueRouting;
        }
        if (e.code != code || e.OnCmd.kind == Kind::None)
            continue;
        if (info) {
            info->pTarget = self;
            return TRUE;
        }
        switch (e.OnCmd.kind) {
        case Kind::Plain:
            (self->*e.OnCmd.plain)();
            return TRUE;
        case Kind::WithId:
            (self->*e.OnCmd.with_id)(id);
            return TRUE;
        case Kind::Passable:
            return (self->*e.OnCmd.passable)(id);
        case Kind::Notify: {
            auto *n = static_cast<AFX_NOTIFY *>(extra);
            LRESULT dummy = 0;
            (self->*e.OnCmd.notify)(n ? n->pNMHDR : nullptr, n && n->pResult ? n->pResult : &dummy);
            return TRUE;
        }
        case Kind::None:
            break;
        }
    }
    return FALSE;
}

template <class T, std::size_t N>
BOOL dispatch_command(T *self, const CommandEntry<T> (&table)[N], UINT id, int code, void *extra,
                      AFX_CMDHANDLERINFO *info) {
    return dispatch_command(self, std::span<const CommandEntry<T>>(table), id, code, extra, info);
}

} // namespace afx
