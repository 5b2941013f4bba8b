#include "Tessel.h"

#include "AboutDlg.h"
#include "FindLauncher.h"
#include "MainFrm.h"
#include "MapPicker.h"

#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"
#include "TSK/tsk_dbg_timer.h"
#include "TSK/tsk_int.h"
#include "UTL/utl.h"

#include "ce/device.h"
#include "ce/except.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/notify.h"
#include "ce/process.h"
#include "ce/procinfo.h"
#include "host/log.h"
#include "pim/pimstore.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr DWORD kExcFatalAssert = 0x00010001;
constexpr DWORD kExcAccessViolation = 0xC0000005;
constexpr const char16_t *kTitle = u"Morvex Kez";
constexpr std::string_view kInstanceLock = "tessel";

struct ExceptionText {
    DWORD code;
    const char *text;
};

constexpr ExceptionText kExceptionTexts[] = {
    {0x80000001, "Guard page at "},
    {0x80000002, "Data type misalignment at "},
    {0x80000003, "Breakpoint at "},
    {0x80000004, "Single step at "},
    {0xC0000006, "In page error at "},
    {0xC0000008, "Invalid handle at "},
    {0xC000001D, "Illegal instruction at "},
    {0xC0000025, "Non-continuable exception at "},
    {0xC0000026, "Invalid disposition at "},
    {0xC000008C, "Array bounds exceeded at "},
    {0xC000008D, "Float denormal operand at "},
    {0xC000008E, "Float divide by zero at "},
    {0xC000008F, "Float inexact result at "},
    {0xC0000090, "Float invalid operation at "},
    {0xC0000091, "Float overflow at "},
    {0xC0000092, "Float stack check at "},
    {0xC0000093, "Float underflow at "},
    {0xC0000094, "Integer divide by zero at "},
    {0xC0000095, "Integer overflow at "},
    {0xC0000096, "Privileged instruction at "},
    {0xC00000FD, "Stack overflow at "},
};

DWORD g_ui_thread = 0;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;

// A hardware fault cannot be resumed: on the user-interface thread it is reported in the
// program's own words (no message box: the process ends with the fault); elsewhere the task
// layer's report runs.
LONG ui_fault_filter(EXCEPTION_POINTERS *info) {
    if (GetCurrentThreadId() == g_ui_thread && info && info->ExceptionRecord) {
        const std::string text = app_exception_message(*info->ExceptionRecord);
        if (!text.empty())
            err_log("%s", text.c_str());
        return EXCEPTION_EXECUTE_HANDLER;
    }
    return g_previous_filter ? g_previous_filter(info) : EXCEPTION_EXECUTE_HANDLER;
}

// This executable's full path; empty when it cannot be read or is longer than the platform's
// paths can be.
std::u16string app_module_path() {
    WCHAR path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(AfxGetInstanceHandle(), path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        host::log("tessel: this executable's path cannot be read or is too long");
        return {};
    }
    return std::u16string(path, n);
}

// What app_find_running_instance looks for and what it found.
struct RunningInstance {
    const WCHAR *path = nullptr;  // this executable's full path
    const WCHAR *title = nullptr; // the main frame's title
    HWND found = nullptr;
};

BOOL app_find_running_instance(HWND wnd, LPARAM param) {
    auto *search = reinterpret_cast<RunningInstance *>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(wnd, &pid);
    if (pid == 0)
        return TRUE;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process)
        return TRUE;
    WCHAR path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(process, path, MAX_PATH);
    ::CloseHandle(process);
    if (n == 0 || n >= MAX_PATH || CString(path).CompareNoCase(search->path) != 0)
        return TRUE;
    WCHAR title[257] = {};
    ::GetWindowTextW(wnd, title, 256);
    if (CString(title).CompareNoCase(search->title) != 0 || ::GetParent(wnd) != nullptr)
        return TRUE;
    search->found = wnd;
    return FALSE;
}

// Ending signals (interrupt, terminate, hang-up): the first ends the message loop, so that the
// program shuts down as it does at its own exit and saves; a second one ends the process at once.
// The handler only writes the signal's number into a pipe; a thread of the program reads it and
// posts the end to the frame.
int g_signal_pipe[2] = {-1, -1};
std::atomic<int> g_signals_seen{0};
std::thread g_signal_thread;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous_actions[std::size(kEndingSignals)];

void on_ending_signal(int sig) {
    if (g_signals_seen.fetch_add(1) > 0)
        ::_exit(128 + sig);
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &b, 1);
    errno = saved;
}

void signal_watch(HWND frame) {
    for (;;) {
        unsigned char b = 0;
        const ssize_t n = ::read(g_signal_pipe[0], &b, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1 || b == 0) // the pipe closed, or the program ends by itself
            return;
        host::log("signal " + std::to_string(b) + ": the program ends");
        ::PostMessageW(frame, WM_QUIT, 0, 0);
    }
}

void signals_watch_start(HWND frame) {
    if (g_signal_thread.joinable() || ::pipe2(g_signal_pipe, O_CLOEXEC) != 0)
        return;
    g_signals_seen = 0;
    g_signal_thread = std::thread(signal_watch, frame);
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        ::sigaction(kEndingSignals[i], &action, &g_previous_actions[i]);
}

// From here on a signal ends the process at once: the shutdown has begun.
void signals_watch_stop() {
    if (!g_signal_thread.joinable())
        return;
    g_signals_seen = 1;
    const unsigned char end = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &end, 1);
    g_signal_thread.join();
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        ::sigaction(kEndingSignals[i], &g_previous_actions[i], nullptr);
    ::close(g_signal_pipe[0]);
    ::close(g_signal_pipe[1]);
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
}

} // namespace

std::string app_exception_message(const EXCEPTION_RECORD &rec) {
    if (rec.ExceptionCode == kExcFatalAssert)
        return {};
    char head[160];
    if (rec.ExceptionCode == kExcAccessViolation) {
        std::snprintf(head, sizeof head, "%s access violation at data address 0x%08" PRIXPTR ".\n",
                      rec.ExceptionInformation[0] != 0 ? "Write" : "Read",
                      static_cast<std::uintptr_t>(rec.ExceptionInformation[1]));
    } else {
        std::snprintf(head, sizeof head, "Exception: 0x%08X at ",
                      static_cast<unsigned>(rec.ExceptionCode));
        for (const ExceptionText &t : kExceptionTexts)
            if (t.code == rec.ExceptionCode)
                std::snprintf(head, sizeof head, "%s", t.text);
    }
    char text[256];
    std::snprintf(text, sizeof text, "%sprogram address 0x%08" PRIXPTR ".", head,
                  reinterpret_cast<std::uintptr_t>(rec.ExceptionAddress));
    return text;
}

LONG app_exception_text(const EXCEPTION_POINTERS *info) {
    if (!info || !info->ExceptionRecord)
        return 1;
    const std::string text = app_exception_message(*info->ExceptionRecord);
    if (text.empty())
        return 1;
    err_log("%s", text.c_str());
    AfxMessageBox(CString(text.c_str()), MB_OK);
    return 1;
}

HWND app_running_instance() {
    const std::u16string path = app_module_path();
    if (path.empty())
        return nullptr;
    RunningInstance search;
    search.path = path.c_str();
    search.title = kTitle;
    ::EnumWindows(app_find_running_instance, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool app_take_instance_lock() {
    return ce::device::take_instance(kInstanceLock);
}

void app_release_instance_lock() {
    ce::device::release_instance(kInstanceLock);
}

bool app_register_run_at_event(CWinApp *, DWORD event, const WCHAR *argument) {
    std::u16string path = app_module_path();
    if (path.empty())
        return false;
    std::u16string arg = argument ? argument : u"";
    CE_NOTIFICATION_TRIGGER trigger{};
    trigger.dwSize = sizeof trigger;
    trigger.dwType = CNT_EVENT;
    trigger.dwEvent = event;
    trigger.lpszApplication = path.data();
    trigger.lpszArguments = arg.data();
    if (!CeSetUserNotificationEx(nullptr, &trigger, nullptr)) {
        host::log("tessel: the start at event " + std::to_string(event) +
                  " cannot be registered (error " + std::to_string(GetLastError()) + ")");
        return false;
    }
    return true;
}

bool app_clear_run_at_event(CWinApp *) {
    const std::u16string path = app_module_path();
    if (path.empty())
        return false;
    if (!CeRunAppAtEvent(path.c_str(), NOTIFICATION_EVENT_NONE)) {
        host::log("tessel: the starts at events cannot be removed (error " +
                  std::to_string(GetLastError()) + ")");
        return false;
    }
    return true;
}

const CommandEntry<CTesselApp> CTesselApp::kCommands[] = {
    {APP_CMD_ABOUT, APP_CMD_ABOUT, CN_COMMAND, &CTesselApp::OnAppAbout},
    {APP_CMD_HELP, APP_CMD_HELP, CN_COMMAND, &CTesselApp::OnHelp},
};

CTesselApp::CTesselApp() : CWinApp(nullptr) {}

CTesselApp::~CTesselApp() {
    // A run that a fatal fault ended never reached ExitInstance: the device's lock goes with the
    // application object, so that a host that goes on (one that runs the program again) can
    // start it again.
    if (m_instance_lock)
        app_release_instance_lock();
}

BOOL CTesselApp::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
           CWinApp::OnCommandTable(id, code, extra, info);
}

BOOL CTesselApp::InitApplication() {
    const BOOL result = CWinApp::InitApplication();
    if (!result)
        return result;
    const std::u16string_view args = m_lpCmdLine ? m_lpCmdLine : u"";
    if (!args.empty()) {
        // A messenger start: the instance that runs (in this process or another) is told.
        const HWND running = app_running_instance();
        if (!running)
            return FALSE;
        if (args == u"AppRunAfterWakeup") {
            ::SendMessageW(running, MAINFRM_WM_WAKE_UP, 0, 0);
            return FALSE;
        }
        if (args == u"AppRunAfterTzChange" || args == u"AppRunAfterTimeChange") {
            ::SendMessageW(running, MAINFRM_WM_TIME_CHANGE, 0, 0);
            return FALSE;
        }
    }
    // One program per device: two would share the receiver and the settings files.
    if (!app_take_instance_lock()) {
        host::log("tessel: the program already runs on this device");
        return FALSE;
    }
    m_instance_lock = true;
    return result;
}

BOOL CTesselApp::InitInstance() {
    m_instance_started = true;
    g_ui_thread = GetCurrentThreadId();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    CreateDirectoryW(u"\\Morvex", nullptr);
    SetRegistryKey(u"Morvex");
    app_register_resources();
    // The handheld's contacts application serves its object model to this process ("Add to
    // Contacts").
    pim::register_application();
    // "Use Find" on the route, home and sun-and-moon screens picks a place through the find menu.
    find_picker_install(&find_launcher_pick);
    cdp_set_wait_cursor_op([](int code) {
        if (CWinApp *app = AfxGetApp())
            app->DoWaitCursor(code);
    });
    auto *frame = new CMainFrame;
    m_pMainWnd = frame;
    BOOL loaded = FALSE;
    try {
        loaded = frame->LoadFrame(APP_TITLE_STRING, 0x8000, nullptr, nullptr);
    } catch (const tsk_exception &e) {
        EXCEPTION_RECORD rec{};
        rec.ExceptionCode = e.code;
        EXCEPTION_POINTERS info{&rec, nullptr};
        app_exception_text(&info);
    }
    if (!loaded) {
        // The frame reported why; its window is gone and the object with it (or it is deleted
        // here when its window never came to be).
        if (CMainFrame::Instance() == frame && !frame->m_hWnd)
            delete frame;
        m_pMainWnd = nullptr;
        m_failure = 1;
        return FALSE;
    }
    g_previous_filter = SetUnhandledExceptionFilter(ui_fault_filter);
    signals_watch_start(frame->m_hWnd);
    frame->ShowWindow(m_nCmdShow);
    frame->UpdateWindow();
    // While the program runs, the system starts a messenger of it at these events.
    app_clear_run_at_event(this);
    app_register_run_at_event(this, NOTIFICATION_EVENT_WAKEUP, u"AppRunAfterWakeup");
    app_register_run_at_event(this, NOTIFICATION_EVENT_TZ_CHANGE, u"AppRunAfterTzChange");
    app_register_run_at_event(this, NOTIFICATION_EVENT_TIME_CHANGE, u"AppRunAfterTimeChange");
    return TRUE;
}

int CTesselApp::Run() {
    UTL_DebugTimer *timer = nullptr;
    try {
        timer = new UTL_DebugTimer("UI Thread", nullptr, true);
    } catch (...) {
        timer = nullptr;
    }
    int result = 0;
    try {
        result = CWinApp::Run();
    } catch (const tsk_exception &e) {
        EXCEPTION_RECORD rec{};
        rec.ExceptionCode = e.code;
        EXCEPTION_POINTERS info{&rec, nullptr};
        app_exception_text(&info);
        result = 1; // a fatal assertion or a crash: the program failed
    } catch (...) {
        EXCEPTION_RECORD rec{};
        rec.ExceptionCode = TSK_EXC_CPP;
        EXCEPTION_POINTERS info{&rec, nullptr};
        app_exception_text(&info);
        result = 1;
    }
    signals_watch_stop();
    delete timer;
    utl_dbg_timer_free_all(nullptr);
    return result;
}

int CTesselApp::ExitInstance() {
    signals_watch_stop();
    if (m_instance_started)
        app_clear_run_at_event(this);
    // A loop ended by WM_QUIT (an engine task's fatal exception) leaves the frame: its
    // destruction takes the engine down and flushes the settings before the program ends.
    if (CMainFrame *frame = CMainFrame::Instance(); frame && frame->m_hWnd)
        frame->DestroyWindow();
    const int base = CWinApp::ExitInstance();
    if (m_instance_lock) {
        app_release_instance_lock();
        m_instance_lock = false;
    }
    if (mainfrm_startup_failed())
        m_failure = 1;
    return m_failure != 0 ? m_failure : base;
}

void CTesselApp::OnAppAbout() {
    CAboutDlg about;
    about.DoModal();
}

void CTesselApp::OnHelp() {
    // The viewer runs by itself: its result is not looked at and nothing waits for it.
    WCHAR command_line[] = u"file:MorvexKez.htm#Main_Contents";
    PROCESS_INFORMATION info{};
    if (CreateProcessW(u"PegHelp.exe", command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       nullptr, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}
