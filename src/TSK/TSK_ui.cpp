// The user interface's hooks of the task layer, and what stands in for them before they are set.

#include "TSK/tsk_ui.h"
#include "TSK/tsk.h"

#include "ce/files.h"

#include <atomic>
#include <new>

namespace {

constexpr UINT kDefaultCodePage = 1252;

// Initialised at compile time, so hooks registered from another file's static initialiser are not
// overwritten later.
constinit std::atomic<const tsk_ui_hooks *> g_hooks{nullptr};

} // namespace

WCHAR *tsk_to_wide_cp(const char *text, UINT cp) {
    if (!text)
        tsk_assert_fail(__FILE__, __LINE__);
    // The length -1 makes the count include the ending NUL: "abc" gives 4 in code page 1252 and an
    // empty text 1, so 0 means failure.
    const int n = MultiByteToWideChar(cp, 0, text, -1, nullptr, 0);
    if (n <= 0)
        tsk_assert_fail(__FILE__, __LINE__);
    auto *wide = new (std::nothrow) WCHAR[n];
    if (!wide)
        tsk_assert_fail(__FILE__, __LINE__);
    MultiByteToWideChar(cp, 0, text, -1, wide, n);
    return wide;
}

char *tsk_to_ansi_cp(const WCHAR *text, UINT cp) {
    if (!text)
        tsk_assert_fail(__FILE__, __LINE__);
    // Counts bytes, not characters: in a multi-byte code page the result can be longer than the
    // wide text.
    const int n = WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        tsk_assert_fail(__FILE__, __LINE__);
    auto *ansi = new (std::nothrow) char[n];
    if (!ansi)
        tsk_assert_fail(__FILE__, __LINE__);
    WideCharToMultiByte(cp, 0, text, -1, ansi, n, nullptr, nullptr);
    return ansi;
}

const tsk_ui_hooks *tsk_set_ui_hooks(const tsk_ui_hooks *hooks) {
    // The release half pairs with the acquire loads below, so a thread that sees the new pointer
    // also sees the table filled in before it.
    return g_hooks.exchange(hooks, std::memory_order_acq_rel);
}

WCHAR *tsk_ui_to_wide(const char *text) {
    const tsk_ui_hooks *h = g_hooks.load(std::memory_order_acquire);
    // The pointer is loaded once, so test and call use the same table even if another thread
    // replaces it in between.
    return h && h->to_wide ? h->to_wide(text) : tsk_to_wide_cp(text, kDefaultCodePage);
}

char *tsk_ui_to_ansi(const WCHAR *text) {
    const tsk_ui_hooks *h = g_hooks.load(std::memory_order_acquire);
    return h && h->to_ansi ? h->to_ansi(text) : tsk_to_ansi_cp(text, kDefaultCodePage);
}

void tsk_ui_post_event(std::uint16_t code) {
    const tsk_ui_hooks *h = g_hooks.load(std::memory_order_acquire);
    // Without a hook the code is dropped, not kept for a later registration.
    if (h && h->post_event)
        h->post_event(code);
}

UINT tsk_ui_code_page() {
    const tsk_ui_hooks *h = g_hooks.load(std::memory_order_acquire);
    return h && h->code_page ? h->code_page() : kDefaultCodePage;
}
