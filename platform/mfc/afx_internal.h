// State the class library keeps per thread: the window being created, the current message, the
// modal dialogs and the temporary objects.
#pragma once

#include "mfc/afxwin.h"

#include "ce/kernel.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace afx::detail {

// Temporary objects never own their handles: the handle is taken away before the delete.
struct TempDelete {
    void operator()(CWnd *p) const;
    void operator()(CDC *p) const;
    void operator()(CGdiObject *p) const;
    void operator()(CMenu *p) const;
};

struct ThreadState {
    CWnd *creating = nullptr; // attached by the next window the thread creates
    MSG current{};            // the message Default() passes on
    std::vector<CDialog *> modal;
    std::unordered_map<HWND, std::unique_ptr<CWnd, TempDelete>> temp_wnds;
    std::unordered_map<HDC, std::unique_ptr<CDC, TempDelete>> temp_dcs;
    std::unordered_map<HGDIOBJ, std::unique_ptr<CGdiObject, TempDelete>> temp_objects;
    std::unordered_map<HMENU, std::unique_ptr<CMenu, TempDelete>> temp_menus;
    bool hooks = false;
};

ThreadState &thread_state();
// Installs the creation hook and the nested loops' PreTranslateMessage filter on this thread.
void install_hooks();
// Makes `wnd` the object of the next window this thread creates.
void hook_create(CWnd *wnd);
void unhook_create();

} // namespace afx::detail
