// CWinApp: the entry point, the message pump with its idle time, the wait cursor and profiles.

#include "afx_internal.h"

#include "ce/registry.h"
#include "gwe/cursor.h"
#include "gwe/screen.h"
#include "host/log.h"
#include "host/options.h"
#include "shell/aygshell.h"

#include <atomic>
#include <cstdio>
#include <filesystem>

namespace {

// Carries a program from its arguments to its exit code. AfxWinMain parses options, starts the
// display and then the shell, and hands over to AfxWinMainCore, which initialises the application
// object and enters Run. That loop alternates idle work with PumpMessage until WM_QUIT arrives,
// and ExitInstance turns that message into the result. The object must be constructed before
// AfxWinMain runs, because its constructor puts it in this pointer, from which the Afx functions
// read the main window, instance and name. Profile calls open a registry key, use it and close it
// again within one call.
std::atomic<CWinApp *> g_app{nullptr};

// Messages after which idle time starts again: not the ones that come by themselves.
bool restarts_idle(const MSG &m) {
    return m.message != WM_PAINT && m.message != WM_TIMER;
}

} // namespace

CWinApp *AfxGetApp() {
    return g_app.load();
}

CWnd *AfxGetMainWnd() {
    CWinApp *app = AfxGetApp();
    // Null both before an application object exists and while it has no main window, so callers
    // test the result.
    return app ? app->GetMainWnd() : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    CWinApp *app = AfxGetApp();
    return app ? app->m_hInstance : nullptr;
}

HINSTANCE AfxGetResourceHandle() {
    return AfxGetInstanceHandle();
}

LPCTSTR AfxGetAppName() {
    CWinApp *app = AfxGetApp();
    return app && app->m_pszAppName ? app->m_pszAppName : u"";
}

void AfxPostQuitMessage(int code) {
    ::PostQuitMessage(code);
}

int AfxMessageBox(LPCTSTR text, UINT type, UINT) {
    CWnd *main = AfxGetMainWnd();
    HWND owner = main ? main->m_hWnd : nullptr;
    // A main window that belongs to another thread is not used as owner; the box then opens
    // without one.
    if (owner && ::GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId())
        owner = nullptr;
    return ::MessageBoxW(owner, text ? text : u"", AfxGetAppName(), type);
}

int AfxMessageBox(UINT text_id, UINT type, UINT help_id) {
    CString text;
    // A missing string is only logged; the box is still shown.
    if (!text.LoadString(text_id))
        host::log("AfxMessageBox: no string " + std::to_string(text_id));
    return AfxMessageBox(text, type, help_id);
}

// ---- The pump ----

BOOL CWinThread::PreTranslateMessage(MSG *msg) {
    CWnd *main = GetMainWnd();
    // Offers the message to its own window first, then to the parents up to the main window.
    // Without a main window the walk goes on until there are no more parents.
    return CWnd::WalkPreTranslateTree(main ? main->m_hWnd : nullptr, msg);
}

BOOL CWinThread::PumpMessage() {
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop. WM_QUIT stays in
    // m_msgCur, where ExitInstance reads its wParam.
    if (::GetMessageW(&m_msgCur, nullptr, 0, 0) <= 0)
        return FALSE;
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

// Idle work comes in two steps: count 0 refreshes the command UI and asks for another call, count
// 1 frees the temporary wrappers and returns FALSE, after which Run blocks in GetMessageW.
BOOL CWinThread::OnIdle(LONG count) {
    if (count <= 0) {
        if (CWnd *main = GetMainWnd(); main && main->m_hWnd && main->IsWindowVisible())
            ::SendMessageW(main->m_hWnd, WM_IDLEUPDATECMDUI, TRUE, 0);
        return TRUE;
    }
    AfxDeleteTempMaps();
    return FALSE;
}

int CWinThread::Run() {
    afx::detail::install_hooks();
    bool idle = true;
    LONG count = 0;
    // Peeking fills this separate variable, so m_msgCur still holds the last message really taken
    // from the queue.
    MSG peek;
    for (;;) {
        while (idle && !::PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE))
            if (!OnIdle(count++))
                idle = false;
        // Drains the queue before idle is considered again. If only WM_PAINT or WM_TIMER came,
        // idle stays false and the next PumpMessage simply waits.
        do {
            if (!PumpMessage())
                return ExitInstance();
            if (restarts_idle(m_msgCur)) {
                idle = true;
                count = 0;
            }
        } while (::PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE));
    }
}

int CWinThread::ExitInstance() {
    return static_cast<int>(m_msgCur.wParam);
}

// ---- The application ----

CWinApp::CWinApp(LPCTSTR app_name) {
    CWinApp *expected = nullptr;
    // The exchange succeeds only while the pointer is null, so the first object constructed wins.
    if (!g_app.compare_exchange_strong(expected, this))
        host::log("CWinApp: a second application object; the first stays the application");
    if (app_name) {
        m_strAppName = app_name;
        // Points into m_strAppName, so whoever changes that string must set this pointer again.
        m_pszAppName = m_strAppName;
    }
}

CWinApp::~CWinApp() {
    CWinApp *expected = this;
    // Clears the pointer only if it names this object; destroying a second application leaves the
    // first registered.
    g_app.compare_exchange_strong(expected, nullptr);
}

int CWinApp::Run() {
    return CWinThread::Run();
}

int CWinApp::ExitInstance() {
    return CWinThread::ExitInstance();
}

// Positive codes nest, negative ones unnest but never below zero, and zero only sets the cursor
// again. After two begins and one end the count is 1 and the wait cursor stays.
void CWinApp::DoWaitCursor(int code) {
    if (code > 0)
        ++m_nWaitCursorCount;
    else if (code < 0 && m_nWaitCursorCount > 0)
        --m_nWaitCursorCount;
    ::SetCursor(m_nWaitCursorCount > 0 ? ::LoadCursorW(nullptr, IDC_WAIT) : nullptr);
}

void CWinApp::SetRegistryKey(LPCTSTR key) {
    m_strRegistryKey = key ? key : u"";
    m_pszRegistryKey = m_strRegistryKey;
}

namespace {

// HKEY_CURRENT_USER\Software\<registry key>\<application>\<section>, created on demand.
HKEY profile_key(const CWinApp &app, LPCTSTR section, bool create) {
    // Without a registry key set through SetRegistryKey there is no place to store, so reads give
    // their defaults and writes return FALSE.
    if (!app.m_pszRegistryKey || !*app.m_pszRegistryKey || !section)
        return nullptr;
    // With key "Vendor", application "Notes" and section "Main" this builds
    // Software\Vendor\Notes\Main.
    CString path = u"Software\\";
    path += app.m_pszRegistryKey;
    path += u"\\";
    path += AfxGetAppName();
    path += u"\\";
    path += section;
    HKEY key = nullptr;
    LONG r;
    if (create) {
        DWORD disposition = 0;
        r = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, 0, nullptr, &key, &disposition);
    } else {
        r = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, 0, &key);
    }
    // The caller owns the returned key and must close it.
    return r == ERROR_SUCCESS ? key : nullptr;
}

} // namespace

UINT CWinApp::GetProfileInt(LPCTSTR section, LPCTSTR entry, int default_value) {
    HKEY key = profile_key(*this, section, false);
    if (!key)
        return static_cast<UINT>(default_value);
    DWORD type = 0, value = 0, size = sizeof value;
    const LONG r =
        RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    // A value of another type counts as absent. A default of -1 comes back as 4294967295, which is
    // -1 again once cast to int.
    return r == ERROR_SUCCESS && type == REG_DWORD ? value : static_cast<UINT>(default_value);
}

BOOL CWinApp::WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value) {
    HKEY key = profile_key(*this, section, true);
    if (!key)
        return FALSE;
    const DWORD v = static_cast<DWORD>(value);
    const LONG r =
        RegSetValueExW(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

CString CWinApp::GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR default_value) {
    CString fallback(default_value);
    HKEY key = profile_key(*this, section, false);
    if (!key)
        return fallback;
    DWORD type = 0, size = 0;
    // This first query has no buffer and only fetches the type and the size in bytes.
    LONG r = RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size);
    CString out;
    if (r == ERROR_SUCCESS && type == REG_SZ) {
        // Bytes become 16-bit characters: "abc" stored with its terminator is 8 bytes, giving room
        // for 4 + 1 characters.
        WCHAR *buf = out.GetBuffer(static_cast<int>(size / 2) + 1);
        r = RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
        out.ReleaseBuffer();
    }
    RegCloseKey(key);
    // r is by now the result of the second query, so a failed read also yields the fallback.
    return r == ERROR_SUCCESS && type == REG_SZ ? out : fallback;
}

BOOL CWinApp::WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value) {
    HKEY key = profile_key(*this, section, true);
    if (!key)
        return FALSE;
    const CString v(value);
    const LONG r =
        RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.GetString()),
                       static_cast<DWORD>((v.GetLength() + 1) * 2));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

HICON CWinApp::LoadIcon(UINT id) const {
    // The numeric id travels in the pointer argument, the Win32 convention for resources without a
    // string name.
    return ::LoadIconW(m_hInstance, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(id)));
}

// ---- Entry points ----

int AfxWinMainCore(CWinApp *app, LPCTSTR command_line) {
    if (!app) {
        host::log("AfxWinMain: the program has no application object");
        return -1;
    }
    afx::detail::install_hooks();
    app->m_strCmdLine = command_line ? command_line : u"";
    // Points into m_strCmdLine, which keeps its own copy of the text for the life of the
    // application.
    app->m_lpCmdLine = app->m_strCmdLine.GetBuffer();
    if (!app->m_pszAppName) {
        // The default name is the program's file name without its extension.
        std::error_code ec;
        // For /opt/notes.exe the name becomes "notes"; if the link can't be read it is empty.
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        app->m_strAppName = CString(ec ? "" : exe.stem().string().c_str());
        app->m_pszAppName = app->m_strAppName;
    }
    // InitInstance is not called when InitApplication fails. Either failure skips Run but still
    // goes through ExitInstance.
    if (!app->InitApplication() || !app->InitInstance()) {
        if (app->m_pMainWnd)
            app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

int AfxWinMain(int argc, char **argv) {
    host::Options options;
    std::string error;
    if (!host::parse_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "program", error.c_str());
        // Returns before the display and shell are started, so there is nothing to stop.
        return 2;
    }
    gwe::start_display(options);
    shell::start();
    std::string line;
    // Joins the remaining arguments with single spaces: "a" and "b c" become "a b c", and the
    // boundary between them is lost.
    for (const auto &a : options.rest) {
        if (!line.empty())
            line += ' ';
        line += a;
    }
    const CString command_line(line.c_str());
    const int code = AfxWinMainCore(AfxGetApp(), command_line);
    // Stops in the reverse order of the start, also when AfxWinMainCore returned -1.
    shell::stop();
    gwe::stop_display();
    return code;
}
