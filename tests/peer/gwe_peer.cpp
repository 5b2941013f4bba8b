// The other process of the cross-process window tests: a program of its own (so another
// executable than the test) with a top-level window, and a pop-up owned by it, on a device folder.
//
//   gwe_peer DEVICE_FOLDER TITLE
//
// Prints "ready <main window> <owned window>\n" (handles in hexadecimal) once both windows
// exist, then runs its message loop until its main window is closed. Its window procedure:
//   WM_APP+1 (a, b)       returns 2 * a + b
//   WM_APP+2              runs a nested loop until WM_APP+3 comes; returns WM_APP+3's wparam
//   WM_APP+3 (v)          ends that nested loop with v
//   WM_APP+4              returns 1 while the nested loop runs, else 0
//   WM_COPYDATA           sends the bytes back reversed, dwData + 1, to the window in wparam;
//                         returns what that send returned plus the byte count
//   WM_CLOSE              destroys the window and ends the program

#include "ce/device.h"
#include "ce/kernel.h"
#include "gwe/window.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool g_nested_done = false;
bool g_nested = false;
LRESULT g_nested_value = 0;

LRESULT proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_APP + 1:
        return static_cast<LRESULT>(2 * wparam) + lparam;
    case WM_APP + 2:
        g_nested_done = false;
        g_nested = true;
        gwe::run_modal([] { return g_nested_done; });
        g_nested = false;
        return g_nested_value;
    case WM_APP + 4:
        return g_nested ? 1 : 0;
    case WM_APP + 3:
        g_nested_value = static_cast<LRESULT>(wparam);
        g_nested_done = true;
        return 0;
    case WM_COPYDATA: {
        const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lparam);
        const auto *p = static_cast<const unsigned char *>(cds->lpData);
        std::vector<unsigned char> back(p, p + cds->cbData);
        std::vector<unsigned char> reversed(back.rbegin(), back.rend());
        COPYDATASTRUCT reply{cds->dwData + 1, static_cast<DWORD>(reversed.size()),
                             reversed.empty() ? nullptr : reversed.data()};
        const LRESULT r =
            SendMessageW(reinterpret_cast<HWND>(wparam), WM_COPYDATA,
                         reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&reply));
        return r + static_cast<LRESULT>(cds->cbData);
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

std::u16string wide(const char *s) {
    std::u16string w;
    for (; *s; ++s)
        w.push_back(static_cast<unsigned char>(*s));
    return w;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 || !ce::device::open(argv[1])) {
        std::fprintf(stderr, "usage: gwe_peer DEVICE_FOLDER TITLE\n");
        return 2;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = u"GwePeer";
    RegisterClassW(&wc);
    const std::u16string title = wide(argv[2]);
    HWND main_window = CreateWindowExW(0, u"GwePeer", title.c_str(), WS_POPUP | WS_VISIBLE, 0, 0,
                                       240, 320, nullptr, nullptr, nullptr, nullptr);
    HWND owned = CreateWindowExW(0, u"GwePeer", u"Peer tool", WS_POPUP, 10, 10, 100, 100,
                                 main_window, nullptr, nullptr, nullptr);
    if (!main_window || !owned)
        return 3;
    std::printf("ready %llx %llx\n",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(main_window)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(owned)));
    std::fflush(stdout);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
