/*
 * Runs the program's main window from creation to teardown and drives the engine modules through
 * four ordered tables of steps. OnCreate runs the first table on the window's thread, builds the
 * command bar, map view and disclaimer, then starts a second thread for init, power-up and button
 * registration. That thread reports back with an event and a posted message, and the timers and
 * the engine observer start only when the message arrives. Card, port, wake-up and hot-key
 * handling tests the event through IsReady and drops what comes earlier. The destructor runs the
 * shutdown table once the view and bar are gone.
 */
#include "MainFrm.h"

#include "DisclaimerDlg.h"
#include "MapViewLink.h"
#include "MyCeCommandBar.h"
#include "STFullScreen.h"
#include "TesselSim.h"

#include "ASTRO/astro.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "FIL/fil.h"
#include "GEO/geo.h"
#include "GFX/gfx.h"
#include "MPM/mpm.h"
#include "NAV/nav.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TRK/trk.h"
#include "TSK/tsk.h"
#include "TSK/tsk_int.h"
#include "TXT/txt.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "WCE/wce.h"

#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/library.h"
#include "ce/registry.h"
#include "host/log.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace {

// Win32 values of the device-change message: two events, then two device types found in the
// broadcast header.
constexpr WPARAM kDbtArrival = 0x8000;
constexpr WPARAM kDbtRemoveComplete = 0x8004;
constexpr DWORD kDbtTypeVolume = 2;
constexpr DWORD kDbtTypePort = 3;
// The pvt_get_port() value that leaves the GPS properties row out of the menu and makes a vanished
// port reset the receiver.
constexpr std::uint8_t kMainFrmPortCard = 255;

// Guards g_step_hook, which checkpoints read on both the window's thread and the start-up thread.
std::mutex g_hook_lock;
std::function<bool(const char *)> g_step_hook;
// Non-null from the frame's constructor to the end of its destructor.
std::atomic<CMainFrame *> g_instance{nullptr};
// Set on the window's thread when the start-up thread's failure message arrives; the next frame's
// constructor clears it.
std::atomic<bool> g_startup_failed{false};
// Set by the start-up thread just before its post and consumed by OnInitDone, so one post is good
// for one completion.
std::atomic<bool> g_init_done_posted{false};
std::atomic<bool> g_task_asserted{false};

// A step that the test seam makes fail.
struct step_failed {};

// Copies the hook under the lock and calls the copy outside it, so a hook may replace itself
// without a deadlock. No hook means the step passes; a hook that returns false turns into
// step_failed.
void checkpoint(const char *name) {
    std::function<bool(const char *)> hook;
    {
        std::lock_guard lock(g_hook_lock);
        hook = g_step_hook;
    }
    if (hook && !hook(name))
        throw step_failed{};
}

// Runs the steps in table order. Neighbouring steps with registry_batch set share one batch, which
// is closed before the next step without the flag: cdp_settings_load_all opens it, SetupRegistry
// reuses it, and it is gone when pvt_power_up runs. An exception leaves the remaining steps
// undone, and the optional closes an open batch.
void run_steps(CMainFrame &frame, std::span<const mainfrm_step> steps) {
    std::optional<ce::RegistryBatch> batch;
    for (const mainfrm_step &s : steps) {
        if (!s.registry_batch)
            batch.reset();
        else if (!batch)
            batch.emplace();
        checkpoint(s.name);
        s.run(frame);
    }
}

// Main menu: {command, text id, sub-rows}.
struct MenuRow {
    // Zero makes a separator. A row with sub-rows never sends its command: BuildMenus puts the
    // submenu's handle in that place.
    std::uint32_t command;
    std::uint16_t text_id;
    std::span<const MenuRow> sub;
};

constexpr MenuRow kUtilities[] = {
    {32785, 420, {}}, // Track Log
    {183, 393, {}},   // Sun and Moon
    {184, 219, {}},   // Hunt and Fish
    {186, 261, {}},   // Measure Distance
};

// BuildMenus compares rows with this id to drop the one that depends on the receiver's port.
constexpr std::uint32_t kCmdGpsProperties = 190;

// Order here is order on screen. The rows with command 0 still have their text looked up, but the
// zero alone makes them separators.
constexpr MenuRow kMainMenu[] = {
    {57664, 17, {}},  // About
    {57670, 213, {}}, // Help
    {0, 783, {}},
    {32780, 248, {}}, // Map Setup
    {32779, 397, {}}, // System Setup
    {kCmdGpsProperties, 207, {}},
    {0, 783, {}},
    {32817, 188, {}}, // Find
    {32782, 202, {}}, // GPS Info
    {163, 337, {}},   // Routes
    {182, 448, kUtilities},
    {32783, 432, {}}, // Trip Computer
    {0, 783, {}},
    {171, 183, {}}, // Exit
};

// Tool tips, one per button of the bar with the "Menu" button first.
constexpr std::uint16_t kToolTips[9] = {263, 373, 256, 241, 85, 338, 189, 157, 158};
constexpr UINT kToolBar = 128;

// Commands that buttons post to the map view for functions 1 to 4.
constexpr UINT kButtonCommands[4] = {32782, 32817, 32837, 108};
constexpr UINT kCmdMarkWaypoint = 32773;
constexpr UINT kMapViewSpeak = WM_APP + 12;

// Handed as it stands to DMProcessConfigXML by SetupRegistry.
constexpr char16_t kProvisioning[] =
    u"<wap-provisioningdoc>\r\n"
    u"  <characteristic type=\"Metabase\">\r\n"
    u"    <characteristic type=\"RAPI\\Windows\\Sundrel.dll\\*\">\r\n"
    u"      <parm name=\"rw-access\" value=\"3\"/>\r\n"
    u"      <parm name=\"access-role\" value=\"152\"/>\r\n"
    u"    </characteristic>\r\n"
    u"  </characteristic>\r\n"
    u"</wap-provisioningdoc>";

// The copy supplies the terminating zero that a string_view need not have. REG_SZ sizes are in
// bytes and include it: "COM" is stored as (3 + 1) * 2 = 8 bytes.
LONG set_string(HKEY key, const char16_t *name, std::u16string_view value) {
    std::u16string v(value);
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                          static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
}

// True when the active window belongs to this process, so an open dialog counts as much as the
// frame. No active window counts as inactive.
bool program_active() {
    const HWND active = ::GetActiveWindow();
    if (!active)
        return false;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(active, &pid);
    return pid == GetCurrentProcessId();
}

} // namespace

// The module sequences. Each step's name is what the start-up and shutdown tests see.
struct mainfrm_steps {
    // Runs inside OnCreate, before the command bar whose menu and tips read their texts through
    // txt_get.
    static constexpr mainfrm_step preinit[] = {
        {"txt_init", [](CMainFrame &) { txt_init(); }},
        {"dbm_set_defaults", [](CMainFrame &) { dbm_set_defaults(); }},
        {"tsk_init", [](CMainFrame &) { tsk_init(); }},
        {"nvm_init", [](CMainFrame &) { nvm_init(); }},
    };
    // Runs on the start-up thread, directly before the power-up table.
    static constexpr mainfrm_step init[] = {
        {"wce_init", [](CMainFrame &) { wce_init(); }},
        {"gfx_init", [](CMainFrame &) { gfx_init(); }},
        {"cdp_intf_start", [](CMainFrame &) { cdp_intf_start(); }},
        {"pvt_init", [](CMainFrame &) { pvt_init(); }},
        {"sys_set_init", [](CMainFrame &) { sys_set_init(); }},
        {"geo_settings_load", [](CMainFrame &) { geo_settings_load(); }},
        {"vpm_init", [](CMainFrame &) { vpm_init(); }},
        {"fil_init", [](CMainFrame &) { fil_init(); }},
        {"dbm_init", [](CMainFrame &) { dbm_init(); }},
        {"mpm_init", [](CMainFrame &) { mpm_init(); }},
        {"mmp_init", [](CMainFrame &) { mmp_init(); }},
        {"nav_init", [](CMainFrame &) { nav_init(); }},
        {"trk_init", [](CMainFrame &) { trk_init(); }},
        {"tide_init", [](CMainFrame &) { tide_init(); }},
        {"trk_set_param", [](CMainFrame &) { trk_set_param(0.22352363f); }},
        {"card_port",
         [](CMainFrame &f) {
             // With no card open the stored port name stays as it is. Otherwise the name is
             // remembered now, because OnDeviceChange needs it after the card's port has left the
             // port list.
             if (wce_get_card_handle() == INVALID_HANDLE_VALUE)
                 return;
             std::u16string name;
             if (CMainFrame::FindCardPort(&name))
                 f.m_port_name = name;
         }},
    };
    // Second half of the start-up thread's work. The simulator step has to stay behind
    // sys_gps_mode_set, or mode 0 would replace the mode it chose.
    static constexpr mainfrm_step powerup[] = {
        {"tsk_pwrup", [](CMainFrame &) { tsk_pwrup(); }},
        {"wce_power_up", [](CMainFrame &) { wce_power_up(); }},
        {"gfx_start", [](CMainFrame &) { gfx_start(); }},
        {"txt_pwrup", [](CMainFrame &) { txt_pwrup(); }},
        {"cdp_settings_load_all", [](CMainFrame &) { cdp_settings_load_all(); }, true},
        {"SetupRegistry", [](CMainFrame &f) { f.SetupRegistry(); }, true},
        {"pvt_power_up", [](CMainFrame &) { pvt_power_up(); }},
        {"sys_gps_mode_set", [](CMainFrame &) { sys_gps_mode_set(0); }},
        {"geo_fmt_init", [](CMainFrame &) { geo_fmt_init(); }},
        {"sys_vpm_start", [](CMainFrame &) { sys_vpm_start(); }},
        {"fil_open_all", [](CMainFrame &) { fil_open_all(); }},
        {"dbm_start", [](CMainFrame &) { dbm_start(); }},
        {"mmp_reset", [](CMainFrame &) { mmp_reset(); }},
        {"nav_start", [](CMainFrame &) { nav_start(); }},
        {"mpm_start", [](CMainFrame &) { mpm_start(); }},
        {"trk_start", [](CMainFrame &) { trk_start(); }},
        {"tide_start", [](CMainFrame &) { tide_start(); }},
        {"sys_nvm2_get", [](CMainFrame &) { sys_nvm2_get(); }},
        // The desktop's simulator option (none on the handheld): GPS mode 2 after mode 0.
        {"simulator", [](CMainFrame &) { tessel_sim_apply(); }},
    };
    // Runs roughly against the start order: trk, started late, stops first, while nvm and tsk from
    // the first phase end last.
    static constexpr mainfrm_step shutdown[] = {
        {"trk_stop", [](CMainFrame &) { trk_stop(); }},
        {"mpm_stop", [](CMainFrame &) { mpm_stop(); }},
        {"nav_stop", [](CMainFrame &) { nav_stop(); }},
        {"mmp_stop", [](CMainFrame &) { mmp_stop(); }},
        {"dbm_stop", [](CMainFrame &) { dbm_stop(); }},
        {"vpm_term", [](CMainFrame &) { vpm_term(); }},
        {"fil_close_all", [](CMainFrame &) { fil_close_all(); }},
        {"pvt_stop", [](CMainFrame &) { pvt_stop(); }},
        {"cdp_intf_stop", [](CMainFrame &) { cdp_intf_stop(); }},
        {"gfx_term", [](CMainFrame &) { gfx_term(); }},
        {"wce_term", [](CMainFrame &) { wce_term(); }},
        {"nvm_term", [](CMainFrame &) { nvm_term(); }},
        {"tsk_term", [](CMainFrame &) { tsk_term(); }},
    };
};

// This and the next three functions return views of static tables, so the spans stay valid for the
// life of the process.
std::span<const mainfrm_step> mainfrm_preinit_steps() {
    return mainfrm_steps::preinit;
}
std::span<const mainfrm_step> mainfrm_init_steps() {
    return mainfrm_steps::init;
}
std::span<const mainfrm_step> mainfrm_powerup_steps() {
    return mainfrm_steps::powerup;
}
std::span<const mainfrm_step> mainfrm_shutdown_steps() {
    return mainfrm_steps::shutdown;
}

// An empty function switches the hook off. A checkpoint on the other thread may already hold a
// copy of the old hook and still call it after this returns, so whatever the old hook refers to
// has to outlive that call.
void mainfrm_set_step_hook(std::function<bool(const char *name)> hook) {
    std::lock_guard lock(g_hook_lock);
    g_step_hook = std::move(hook);
}

// Covers a failed start-up thread and an engine task's assertion. A failure inside OnCreate sets
// neither flag; it shows as the -1 that OnCreate returns.
bool mainfrm_startup_failed() {
    return g_startup_failed || g_task_asserted;
}

CMainFrame *CMainFrame::Instance() {
    return g_instance;
}

CMainFrame::CMainFrame() {
    // Both events are manual-reset and start unsignalled: once set they stay set, so they can be
    // tested again and again.
    m_ready_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_failed_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_command_bar = new CMyCeCommandBar;
    g_instance = this;
    // These flags outlive a frame, so a second frame in the same process has to clear what the
    // first one left.
    g_startup_failed = false;
    g_init_done_posted = false;
    g_task_asserted = false;
    // The receiver's task starts before the system settings and reads the GPS mode at once: an
    // earlier run in this process may have left it in simulator mode.
    sys_gps_mode_reset();
}

// Takes things down from the outside in: observer, windows, buttons, engine, then the handles. The
// step order matters because the view and the hot keys are released while the engine is still up.
CMainFrame::~CMainFrame() {
    // Comes first so that no engine event reaches Notify while the members it uses are being
    // deleted.
    cdp_observer_detach(this);
    if (m_map_view) {
        mapview_link_delete_view(m_map_view);
        m_map_view = nullptr;
    }
    delete m_command_bar;
    m_command_bar = nullptr;
    delete m_disclaimer;
    m_disclaimer = nullptr;
    for (CString &t : m_tooltip_texts)
        t.Empty();
    UnregisterButtons();
    ShutdownEngine();
    CloseHandle(m_ready_event);
    m_ready_event = nullptr;
    CloseHandle(m_failed_event);
    m_failed_event = nullptr;
    // The view and its mapping are released only if they were created; both pointers are null
    // otherwise.
    if (m_reply_view)
        UnmapViewOfFile(m_reply_view);
    m_reply_view = nullptr;
    if (m_reply_mapping)
        CloseHandle(m_reply_mapping);
    m_reply_mapping = nullptr;
    // Clears the engine's target only if it still is this window, so another window registered
    // since then keeps its place.
    if (cdp_get_main_wnd() == m_hWnd)
        cdp_set_main_wnd(nullptr);
    g_instance = nullptr;
}

// A zero timeout makes this a poll that never blocks. It is false while start-up runs, after a
// failed start-up, and once the destructor has closed the event.
bool CMainFrame::IsReady() const {
    return m_ready_event && WaitForSingleObject(m_ready_event, 0) == WAIT_OBJECT_0;
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT &cs) {
    if (!CFrameWnd::PreCreateWindow(cs))
        return FALSE;
    // Replaces the class after the base has filled in the structure. Without a background brush
    // Windows does not erase the frame's area before the view and bar paint it.
    cs.lpszClass = AfxRegisterWndClass(0, nullptr, nullptr, nullptr);
    return TRUE;
}

// The map view gets commands first, and the frame only sees those it leaves. Menu state queries
// from OnInitMenuPopup take the same path, so the view's handlers also decide whether items are
// enabled.
BOOL CMainFrame::OnCmdMsg(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    if (m_map_view && m_map_view->OnCmdMsg(id, code, extra, info))
        return TRUE;
    return CFrameWnd::OnCmdMsg(id, code, extra, info);
}

// ---- Start-up -------------------------------------------------------------------------------

int CMainFrame::OnCreate(LPCREATESTRUCT cs) {
    // Returning -1 here or below makes the window's creation fail.
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    // Engine events reach this window from now on.
    cdp_set_main_wnd(m_hWnd);
    try {
        PreInit();
    } catch (const step_failed &) {
        return -1; // only the tests' step hook fails a step of the first phase
    }
    m_command_bar->keep_first_button = 0;
    // Each of the next stages starts out as failed, so a refusing checkpoint takes the same path
    // as a real failure: a log line and -1.
    bool made = false;
    try {
        checkpoint("CommandBar");
        made = m_command_bar->Create(this, 0x50002800, AFX_IDW_TOOLBAR);
    } catch (const step_failed &) {
    }
    if (!made) {
        err_log("Failed to create CommandBar\n");
        return -1;
    }
    bool set_up = false;
    try {
        checkpoint("SetupCommandBar");
        set_up = SetupCommandBar();
    } catch (const step_failed &) {
    }
    if (!set_up) {
        err_log("Failed to setup CommandBar\n");
        return -1;
    }
    m_map_view = mapview_link_new_view();
    if (!m_map_view)
        tsk_assert_fail("MainFrm", 2313);
    bool view = false;
    try {
        checkpoint("MapView");
        view = mapview_link_create_window(m_map_view, this);
    } catch (const step_failed &) {
    }
    if (!view) {
        err_log("Failed to create view window\n");
        return -1;
    }
    // The view takes no mouse or key input while the disclaimer is in front of it.
    m_map_view->EnableWindow(FALSE);
    m_disclaimer = new CDisclaimerDlg(m_map_view);
    // Keeps the disclaimer from counting as an open screen in BringTopDialogForward;
    // OnBringForward handles it separately.
    open_dialog_list_remove(m_disclaimer);
    m_disclaimer->Create(188, m_map_view);
    m_disclaimer->ShowWindow(SW_SHOW);
    m_disclaimer->BringWindowToTop();
    // Paints the disclaimer at once, before the start-up thread begins its work.
    m_disclaimer->UpdateWindow();
    // The thread gets the frame itself as its parameter. Its handle can be closed right away
    // because the outcome arrives through the events and posted messages, not by waiting for the
    // thread.
    HANDLE thread = CreateThread(nullptr, 0, &CMainFrame::InitThreadProc, this, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    return 0;
}

void CMainFrame::PreInit() {
    run_steps(*this, mainfrm_steps::preinit);
}

// An exception from a step skips the rest of this table and the whole power-up, and ends in
// InitThreadProc's handlers.
void CMainFrame::InitEngine() {
    run_steps(*this, mainfrm_steps::init);
}

void CMainFrame::PowerUp() {
    run_steps(*this, mainfrm_steps::powerup);
}

void CMainFrame::ShutdownEngine() {
    // Every stop hook is safe when its init or start did not run; the recorder sees them all.
    for (const mainfrm_step &s : mainfrm_steps::shutdown) {
        // A refusing hook does not skip anything here, unlike in run_steps: the exception is
        // swallowed and the stop call still follows.
        try {
            checkpoint(s.name);
        } catch (const step_failed &) {
        }
        s.run(*this);
    }
}

// Writes two registry keys, then applies the provisioning document. A value that cannot be set is
// only logged, but a key that cannot be created ends the method: if the first one fails, the
// second key and the document are not reached either.
void CMainFrame::SetupRegistry() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\PCMCIA\\MORVEX-cfKez_GPS-7F21", 0,
                              nullptr, REG_OPTION_NON_VOLATILE, 0, nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) {
        err_log("Error creating key %d", static_cast<int>(rc));
        return;
    }
    // Prefix and index are written only when the key is new, so later changes to them survive. The
    // Dll value below is written again at each power-up.
    if (disposition == REG_CREATED_NEW_KEY) {
        if (set_string(key, u"Prefix", u"COM") != ERROR_SUCCESS)
            err_log("Error setting value for Prefix");
        const DWORD index = 1;
        if (RegSetValueExW(key, u"DeviceArrayIndex", 0, REG_DWORD,
                           reinterpret_cast<const BYTE *>(&index), sizeof index) != ERROR_SUCCESS)
            err_log("Error setting value for DeviceArrayIndex");
    }
    if (set_string(key, u"Dll", u"Holmar.dll") != ERROR_SUCCESS)
        err_log("Error setting value for Dll");
    RegCloseKey(key);

    rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                         u"SOFTWARE\\Microsoft\\PimApps\\PimExtensions\\Contacts\\AddIns\\Vantrel",
                         0, nullptr, REG_OPTION_NON_VOLATILE, 0, nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) {
        err_log("Error creating Vantrel key %d", static_cast<int>(rc));
        return;
    }
    // Taken from the text table each time, so the stored menu entry follows the current wording of
    // text 239.
    const CString menu = LoadTextString(239);
    if (set_string(key, u"Menu", std::u16string_view(menu, menu.GetLength())) != ERROR_SUCCESS)
        err_log("Error setting value for the Menu");
    if (set_string(key, u"DLL", u"Vantrel.dll") != ERROR_SUCCESS)
        err_log("Error setting value for Vantrel DLL");
    RegCloseKey(key);

    // Loaded at run time, so a system without this library or its function skips the provisioning
    // silently.
    HMODULE shell = LoadLibraryW(u"aygshell.dll");
    if (!shell)
        return;
    using process_fn = LONG (*)(LPCWSTR, DWORD, LPWSTR *);
    if (auto fn = reinterpret_cast<process_fn>(GetProcAddressW(shell, u"DMProcessConfigXML"))) {
        LPWSTR out = nullptr;
        // The function returns an allocated result document. It is not read, but it has to be
        // released with delete[], which accepts null as well.
        fn(kProvisioning, 1, &out);
        delete[] out;
        // 0x24 is FILE_ATTRIBUTE_SYSTEM (0x04) plus FILE_ATTRIBUTE_ARCHIVE (0x20).
        SetFileAttributesW(u"\\Windows\\Sundrel.dll", 0x24);
    }
    FreeLibrary(shell);
}

// Leaves the names of the present cards in the set. It is cleared before the search, so finding no
// card gives an empty set rather than the old one.
void CMainFrame::EnumStorageCards(std::set<std::u16string> &out) {
    out.clear();
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFlashCard(&data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    // The first call has already filled the record, so the name is taken before asking for the
    // next.
    do {
        out.insert(std::u16string(data.cFileName));
    } while (FindNextFlashCard(find, &data));
    FindClose(find);
}

// Body of the start-up thread. Exceptions must not leave it, so both kinds are turned into an
// exception record that the common error display understands.
DWORD CMainFrame::InitThreadProc(LPVOID param) {
    auto *frame = static_cast<CMainFrame *>(param);
    EXCEPTION_RECORD rec{};
    bool failed = false;
    try {
        checkpoint("EnumStorageCards");
        // The baseline for CheckCardChange. It is taken before the ready event is set, and the
        // window's thread leaves the set alone until then.
        EnumStorageCards(frame->m_storage_cards);
        frame->InitEngine();
        frame->PowerUp();
        checkpoint("RegisterButtons");
        frame->RegisterButtons();
    } catch (const tsk_exception &e) {
        rec.ExceptionCode = e.code;
        failed = true;
    } catch (...) {
        // Also catches step_failed, so a step refused by the hook ends start-up like a real
        // failure.
        rec.ExceptionCode = TSK_EXC_CPP;
        failed = true;
    }
    if (failed) {
        EXCEPTION_POINTERS info{&rec, nullptr};
        tsk_exception_filter_ui(&info, u"Power up and init", 0);
        // The start-up cannot go on: the program ends with a failure code.
        SetEvent(frame->m_failed_event);
        ::PostMessageW(frame->m_hWnd, MAINFRM_WM_INIT_FAILED, 0, 0);
        return static_cast<DWORD>(-1);
    }
    // Set before the post, so IsReady is already true when the window handles the message.
    SetEvent(frame->m_ready_event);
    // The frame takes the end of its start-up once, and only from this thread's post.
    g_init_done_posted = true;
    ::PostMessageW(frame->m_hWnd, MAINFRM_WM_INIT_DONE, 0, 0);
    return 0;
}

void CMainFrame::OnInitDone() {
    // Reads and clears the flag in one operation, so a repeated message finds it false and cannot
    // create the timers and the map field twice.
    if (!g_init_done_posted.exchange(false)) {
        host::log("an end of start-up that the start-up did not post is ignored");
        return;
    }
    mapview_link_create_map_field(m_map_view);
    // Cards are polled every 2 seconds, the buttons checked every second, and the third timer
    // fires every 30 seconds; OnTimer tells them apart by id.
    m_card_timer_id = SetTimer(MAINFRM_TIMER_CARDS, 2000);
    m_button_timer_id = SetTimer(MAINFRM_TIMER_BUTTONS, 1000);
    m_save_timer_id = SetTimer(MAINFRM_TIMER_SAVE, 30000);
    // Attached only now, so display and link events during start-up do not rebuild the command
    // bar.
    cdp_observer_attach(this);
    if (m_disclaimer)
        m_disclaimer->SetStartupDone();
    tessel_route_to_apply();
}

// ---- Messages -------------------------------------------------------------------------------

BOOL CMainFrame::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    *result = 0;
    // The frame's own messages answer TRUE with a result of 0; everything else goes to the base
    // class.
    switch (msg) {
    case MAINFRM_WM_ENGINE_EVENT:
        OnEngineEvent(w, l);
        return TRUE;
    case MAINFRM_WM_RESET_BUTTONS:
        OnResetButtons();
        return TRUE;
    case MAINFRM_WM_WAKE_UP:
        OnWakeUp();
        return TRUE;
    case MAINFRM_WM_CARD_VOLUME:
        OnCardVolumeChange(w);
        return TRUE;
    case MAINFRM_WM_GPS_PORT:
        OnGpsPortChange(w);
        return TRUE;
    case MAINFRM_WM_TIME_CHANGE:
        OnTimeChange();
        return TRUE;
    case MAINFRM_WM_INIT_DONE:
        OnInitDone();
        return TRUE;
    case MAINFRM_WM_BRING_FORWARD:
        OnBringForward();
        return TRUE;
    case MAINFRM_WM_INIT_FAILED:
        // Set before the window goes, so that code running during or after the teardown already
        // sees the failure.
        g_startup_failed = true;
        DestroyWindow();
        return TRUE;
    default:
        return CFrameWnd::OnMessageTable(msg, w, l, result);
    }
}

void CMainFrame::OnEngineEvent(WPARAM w, LPARAM l) {
    // Only the low 16 bits of the word are the event code: 0x30005 is broadcast as 5. The second
    // parameter passes through unchanged.
    CDP_EventSubject::Get()->Broadcast(static_cast<CDP_EventCode>(w & 0xFFFF),
                                       static_cast<std::uintptr_t>(l));
}

void CMainFrame::Notify(CDP_EventCode code, std::uintptr_t) {
    if (code == CDP_EVT_LINK_STATE) {
        // The port matters to the menu only because it decides on the GPS properties row. If it is
        // the one the menu was built for, nothing has to change; otherwise the event is treated as
        // a display change.
        if (pvt_get_port() == m_menu_gps_port)
            return;
        code = CDP_EVT_DISPLAY;
    }
    if (code == CDP_EVT_DISPLAY) {
        // Rebuilds at once only while the frame itself is active. With another window in front the
        // bar is hidden and the rebuild is left to OnActivate.
        if (::GetActiveWindow() == m_hWnd) {
            SetupCommandBar();
        } else {
            EnableWindow(TRUE);
            m_menu_rebuild_pending = 1;
            if (m_command_bar && m_command_bar->m_hWnd)
                m_command_bar->ShowWindow(SW_HIDE);
        }
    } else if (code == CDP_EVT_TASK_ASSERT) {
        // The program ends through its normal exit, with a failure status.
        g_task_asserted = true;
        ::PostMessageW(m_hWnd, WM_QUIT, 0, 0);
    }
}

// Completes what Notify put off. The bar is rebuilt before it is shown, so the outdated menu does
// not appear.
void CMainFrame::OnActivate(UINT state, CWnd *other, BOOL minimized) {
    CFrameWnd::OnActivate(state, other, minimized);
    if (state != WA_ACTIVE && state != WA_CLICKACTIVE)
        return;
    if (m_menu_rebuild_pending) {
        SetupCommandBar();
        m_menu_rebuild_pending = 0;
    }
    if (IsWindowVisible() && m_command_bar && m_command_bar->m_hWnd) {
        // Undoes the hiding done by Notify.
        m_command_bar->ShowWindow(SW_SHOW);
        m_command_bar->EnableWindow(TRUE);
    }
    OnBringForward();
}

// Brings one window forward, in this order: the topmost open dialog, the visible disclaimer, the
// frame. Before the view exists it does nothing.
void CMainFrame::OnBringForward() {
    if (!m_map_view)
        return;
    if (CSTFullScreenDialogLite::BringTopDialogForward(m_hWnd))
        return;
    // The disclaimer is no open screen, but while it shows it stays in front of the map.
    if (m_disclaimer && m_disclaimer->m_hWnd && m_disclaimer->IsWindowVisible())
        m_disclaimer->SetForegroundWindow();
    else
        SetForegroundWindow();
}

// Passes the focus on so that keys reach the map; the frame keeps it only while the view has no
// window.
void CMainFrame::OnSetFocus(CWnd *old) {
    if (m_map_view && m_map_view->m_hWnd)
        m_map_view->SetFocus();
    else
        CWnd::OnSetFocus(old);
}

void CMainFrame::OnSize(UINT type, int cx, int cy) {
    // Calls CWnd rather than CFrameWnd, whose handler would run MFC's own frame layout. The view
    // is placed by hand below.
    CWnd::OnSize(type, cx, cy);
    if (!m_map_view || !m_map_view->m_hWnd)
        return;
    RECT client;
    GetClientRect(&client);
    int bottom = client.bottom;
    // The view ends where the bar begins. With a client area 320 high and the bar's top at 294,
    // the view gets 294 rows; a bar at or below the client's bottom takes nothing away.
    if (m_command_bar && m_command_bar->m_hWnd) {
        RECT bar;
        m_command_bar->GetWindowRect(&bar);
        POINT top{bar.left, bar.top};
        ScreenToClient(&top);
        if (top.y < bottom)
            bottom = top.y;
    }
    const int width = client.right - client.left;
    // A bar that starts above the client area would give a negative height; it becomes 0.
    const int height = std::max(0, bottom - static_cast<int>(client.top));
    // Comes before MoveWindow, which sends size and paint messages at once, so the field already
    // has its new size when they arrive.
    mapview_link_set_field_size(m_map_view, width, height);
    m_map_view->MoveWindow(client.left, client.top, width, height, TRUE);
}

// The base class updates the popup's direct items. This loop goes one level further and updates
// the items of its submenus, such as the Utilities rows.
void CMainFrame::OnInitMenuPopup(CMenu *popup, UINT index, BOOL system_menu) {
    CFrameWnd::OnInitMenuPopup(popup, index, system_menu);
    if (!popup)
        return;
    const int n = static_cast<int>(popup->GetMenuItemCount());
    for (int i = 0; i < n; ++i) {
        CMenu *sub = popup->GetSubMenu(i);
        if (!sub)
            continue;
        const int m = static_cast<int>(sub->GetMenuItemCount());
        for (int j = 0; j < m; ++j) {
            const UINT id = sub->GetMenuItemID(j);
            // MFC gives 0 for a separator and -1 for an item that opens a further popup; neither
            // has a command to update.
            if (id == 0 || id == static_cast<UINT>(-1))
                continue;
            CCmdUI ui;
            ui.m_nID = id;
            ui.m_nIndex = static_cast<UINT>(j);
            ui.m_nIndexMax = static_cast<UINT>(m);
            ui.m_pMenu = sub;
            // FALSE leaves an item enabled when no handler answers for it.
            ui.DoUpdate(this, FALSE);
        }
    }
}

void CMainFrame::OnTimer(UINT_PTR id) {
    switch (id) {
    case MAINFRM_TIMER_CARDS:
        // The check answers 1, 0 or -1, while NotifyCardChange wants 1 for an added card and 0 for
        // a removed one.
        if (const std::int32_t change = CheckCardChange(); change != 0)
            NotifyCardChange(change > 0 ? 1 : 0);
        break;
    case MAINFRM_TIMER_BUTTONS:
        // Takes the buttons back when the program becomes active. In the background they are
        // released only if the setting asks for it; otherwise they stay taken, and a press can
        // bring the program forward through DoButtonAction.
        if (program_active()) {
            if (!m_buttons_taken)
                RegisterButtons();
        } else if (m_buttons_taken && cdp_get_buttons_only_visible()) {
            UnregisterButtons();
        }
        break;
    case MAINFRM_TIMER_SAVE:
        vpm_event(192);
        break;
    default:
        break;
    }
    CFrameWnd::OnTimer(id);
}

// Compares the present cards with the last known set: 1 if a new name appeared, -1 if names only
// disappeared, 0 if nothing changed. An addition wins: going from {A} to {B} gives 1, and the loss
// of A is not reported separately.
std::int32_t CMainFrame::CheckCardChange() {
    if (!IsReady())
        return 0;
    std::set<std::u16string> now;
    EnumStorageCards(now);
    std::int32_t result = 0;
    for (const auto &name : now)
        if (!m_storage_cards.contains(name)) {
            result = 1;
            break;
        }
    if (result == 0)
        for (const auto &name : m_storage_cards)
            if (!now.contains(name)) {
                result = -1;
                break;
            }
    // Storing the new set makes each change count once.
    if (result != 0)
        m_storage_cards = std::move(now);
    return result;
}

// Tells the observers first, then switches the map list. Both handlers show the error and go on,
// so the wait cursor is ended after a failed switch too.
void CMainFrame::NotifyCardChange(std::uint8_t added) {
    if (!IsReady())
        return;
    CDP_EventSubject::Get()->Broadcast(CDP_EVT_STORAGE, 0);
    CDP_WaitCursor::Begin();
    try {
        mapview_link_map_list_switch(added);
    } catch (const tsk_exception &e) {
        EXCEPTION_RECORD rec{};
        rec.ExceptionCode = e.code;
        EXCEPTION_POINTERS info{&rec, nullptr};
        tsk_exception_filter_ui(&info, u"Handle Card Change", 0);
    } catch (...) {
        EXCEPTION_RECORD rec{};
        rec.ExceptionCode = TSK_EXC_CPP;
        EXCEPTION_POINTERS info{&rec, nullptr};
        tsk_exception_filter_ui(&info, u"Handle Card Change", 0);
    }
    CDP_WaitCursor::End();
}

// Leaves *name untouched when no port matches, so callers can keep an earlier name.
bool CMainFrame::FindCardPort(std::u16string *name) {
    wce_port_rec rec{};
    if (!wce_find_port_by_name(u"cfKez", &rec))
        return false;
    *name = rec.name;
    return true;
}

BOOL CMainFrame::OnDeviceChange(UINT event, DWORD_PTR data) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
    // Broadcasts without data, or before the engine is up, are accepted and ignored.
    if (!bytes || !IsReady())
        return TRUE;
    // The broadcast header: {u32 size, u32 device type, u32 reserved}, then the type's data.
    std::uint32_t size = 0, type = 0;
    // The fields are copied out because the data comes as plain bytes. The size is checked before
    // the type is read, so a short record is never read past its end.
    std::memcpy(&size, bytes, 4);
    if (size < 12)
        return TRUE; // too short to say anything: dropped
    std::memcpy(&type, bytes + 4, 4);
    if (type == kDbtTypeVolume) {
        // Only the event value is posted. The broadcast data belongs to the sender and may be gone
        // by the time the posted message is handled.
        PostMessage(MAINFRM_WM_CARD_VOLUME, event);
    } else if (type == kDbtTypePort) {
        // The port's name follows the header, up to the record's end.
        std::u16string broadcast;
        // Reads whole 16-bit units only. For size 22 it reads at 12, 14, 16, 18 and 20, five
        // characters, and stops even without a terminating zero.
        for (std::uint32_t at = 12; at + 2 <= size; at += 2) {
            char16_t c;
            std::memcpy(&c, bytes + at, 2);
            if (c == 0)
                break;
            broadcast += c;
        }
        std::u16string found;
        // After a removal the card may no longer be in the port list, so the broadcast is then
        // compared with the name remembered earlier.
        const bool match = FindCardPort(&found) ? broadcast == found : broadcast == m_port_name;
        if (match)
            PostMessage(MAINFRM_WM_GPS_PORT, event);
    }
    return TRUE;
}

// Any volume event other than an arrival is handled as a removal.
void CMainFrame::OnCardVolumeChange(WPARAM event) {
    if (IsReady())
        NotifyCardChange(event == kDbtArrival ? 1 : 0);
}

// Separates two cases by whether the card's port is still listed. In each, the card handle is
// dropped or reopened before the receiver is reset, and the map lists are switched last.
void CMainFrame::OnGpsPortChange(WPARAM event) {
    if (!IsReady())
        return;
    std::u16string found;
    if (FindCardPort(&found)) {
        // While the port is listed only arrival and removal count; other events change nothing.
        if (event == kDbtRemoveComplete) {
            m_port_name = found;
            wce_card_forget();
            vpm_event(VPM_EVT_RCVR_RESET);
            NotifyCardChange(0);
        } else if (event == kDbtArrival) {
            m_port_name = found;
            wce_card_reopen();
            vpm_event(VPM_EVT_RCVR_RESET);
            NotifyCardChange(1);
        }
        return;
    }
    // The port is gone, so the card is forgotten whatever the event says. The receiver is reset
    // only if it was using the card, so one on another port keeps running.
    wce_card_forget();
    if (pvt_get_port() == kMainFrmPortCard)
        vpm_event(VPM_EVT_RCVR_RESET);
    NotifyCardChange(0);
}

void CMainFrame::OnWakeUp() {
    if (IsReady())
        mapview_link_wake_up();
}

void CMainFrame::OnTimeChange() {
    sys_tz_load();
}

// Releases all keys first because RegisterButtons only adds: a key whose functions were both
// switched off would otherwise stay taken.
void CMainFrame::OnResetButtons() {
    UnregisterButtons();
    RegisterButtons();
}

// ---- Hardware buttons -----------------------------------------------------------------------

void CMainFrame::RegisterButtons() {
    // UnregisterFunc1 is looked up at run time. It takes a hardware key away from the shell so
    // that the registration below can succeed.
    HMODULE core = LoadLibraryW(u"coredll.dll");
    using unregister_fn = BOOL (*)(UINT, UINT);
    auto unregister =
        core ? reinterpret_cast<unregister_fn>(GetProcAddressW(core, u"UnregisterFunc1")) : nullptr;
    for (UINT n = 0; n < 4; ++n) {
        // Each key has two assignments, n for a short press and n + 4 for a long one: the second
        // key uses 1 and 5. It is taken if either is in use.
        if (cdp_get_button_assignment(static_cast<std::uint8_t>(n)) == BTN_UNUSED &&
            cdp_get_button_assignment(static_cast<std::uint8_t>(n + 4)) == BTN_UNUSED)
            continue; // left to the shell
        // Also serves as the hot key's id, which UnregisterButtons and OnHotKey rely on. MOD_KEYUP
        // asks for release messages, without which OnHotKey could not recognise a short press.
        const UINT vk = MAINFRM_VK_APP1 + n;
        // Without the shell's function the key is registered all the same.
        if (unregister)
            unregister(MOD_WIN, vk);
        ::RegisterHotKey(m_hWnd, static_cast<int>(vk), MOD_WIN | MOD_KEYUP, vk);
    }
    if (core)
        FreeLibrary(core);
    // Set even if no key was in use, so the one-second timer does not try again each time.
    m_buttons_taken = 1;
}

// Releases all four keys without asking which were taken; for a key that was not registered the
// call simply fails. Without a window only the flag is cleared.
void CMainFrame::UnregisterButtons() {
    if (m_hWnd)
        for (UINT n = 0; n < 4; ++n)
            ::UnregisterHotKey(m_hWnd, static_cast<int>(MAINFRM_VK_APP1 + n));
    m_buttons_taken = 0;
}

// Tells short from long presses with m_key_down_time: 0 means not held, 0xFFFFFFFF that the long
// action has already run, anything else is the tick of the first key-down. Repeated key-downs
// while the key is held drive the long press; the release triggers the short one.
LRESULT CMainFrame::OnHotKey(WPARAM w, LPARAM l) {
    if (!IsReady())
        return 0;
    // An id just below the first key wraps to 255 and is rejected by the next test.
    const auto index = static_cast<std::uint8_t>(w - MAINFRM_VK_APP1);
    if (index > 3)
        return 0;
    if (LOWORD(l) & MOD_KEYUP) {
        // After a long press the release only resets the state, so one press never runs both
        // actions.
        if (m_key_down_time != 0 && m_key_down_time != 0xFFFFFFFF)
            DoButtonAction(index);
        m_key_down_time = 0;
        return 0;
    }
    if (m_key_down_time == 0xFFFFFFFF)
        return 0;
    const DWORD now = GetTickCount();
    if (m_key_down_time == 0) {
        // A tick count of 0 would read as "not held".
        m_key_down_time = now != 0 && now != 0xFFFFFFFF ? now : 1;
        return 0;
    }
    // Unsigned subtraction stays right when the tick count wraps: down at 0xFFFFFC00 and now at
    // 0x200 gives 0x600, or 1536 ms. Exactly 1000 ms is not yet long.
    if (now - m_key_down_time > 1000) {
        // Marked before the action runs, so further key-downs that arrive during it do not start
        // it again.
        m_key_down_time = 0xFFFFFFFF;
        DoButtonAction(static_cast<std::uint8_t>(index + 4));
    }
    return 0;
}

// Indexes 0 to 3 are short presses, 4 to 7 long ones. The action goes to whatever window is in
// front, which may be an open screen, so that screen can take part in it.
void CMainFrame::DoButtonAction(std::uint8_t index) {
    const std::uint8_t function = cdp_get_button_assignment(index);
    bool background = false;
    if (!program_active()) {
        // Brings the program forward first and remembers that it did; recentering and next page
        // then stop there, since the press has already had its effect.
        OnBringForward();
        background = true;
    }
    CWnd *target = CWnd::GetForegroundWindow();
    // The frame does not handle these requests itself, so the map view stands in for it.
    if (!target || target->m_hWnd == m_hWnd) {
        target = m_map_view;
        if (target)
            target->SetActiveWindow();
    }
    if (!target || !m_map_view)
        return;
    switch (function) {
    case BTN_GPS_INFO:
    case BTN_FIND:
    case BTN_ROUTES:
    case BTN_TURNS:
        // Sent, not posted, because the answer is needed: a screen that returns 0 stays open and
        // the command is dropped. The table lookup needs the four function values in a row from
        // BTN_GPS_INFO; BTN_FIND, one higher, gives 32817.
        if (target->SendMessage(ST_WM_CLOSE_FOR_BUTTON) != 0)
            m_map_view->PostMessage(WM_COMMAND, kButtonCommands[function - BTN_GPS_INFO]);
        break;
    case BTN_SPEAK_STATUS:
        vpm_say(14);
        m_map_view->PostMessage(kMapViewSpeak);
        break;
    case BTN_RECENTER:
        if (background)
            break;
        // On the map the button recenters; on any other screen it asks that screen to close.
        if (target == m_map_view)
            mapview_link_recenter(m_map_view);
        else
            target->SendMessage(ST_WM_CLOSE_FOR_BUTTON);
        break;
    case BTN_MARK_WAYPOINT:
        // Goes to the view without asking an open screen to close first.
        m_map_view->PostMessage(WM_COMMAND, kCmdMarkWaypoint);
        break;
    case BTN_NEXT_PAGE:
        if (background)
            break;
        // Tries the next page, then closing, and beeps only if both return 0. The close request is
        // not sent when the page change was accepted.
        if (target->SendMessage(ST_WM_NEXT_PAGE) == 0 &&
            target->SendMessage(ST_WM_CLOSE_FOR_BUTTON) == 0)
            ::MessageBeep(MB_ICONEXCLAMATION);
        break;
    default:
        break;
    }
}

// ---- Command bar ----------------------------------------------------------------------------

CString CMainFrame::LoadTextString(std::uint16_t text_id) {
    // The converted text is an array owned here; CString takes its own copy before it is released.
    WCHAR *wide = cdp_ansi_to_wide(txt_get(text_id));
    if (!wide)
        tsk_assert_fail("MainFrm", 1325);
    CString out(wide);
    delete[] wide;
    return out;
}

BOOL CMainFrame::SetupCommandBar() {
    if (!m_command_bar)
        tsk_assert_fail("MainFrm", 2870);
    // Setup runs again after display and port changes, so the old contents have to go before a
    // menu and buttons are added.
    m_command_bar->cmdbar_reset();
    BuildMenus();
    if (!m_command_bar->LoadToolBar(kToolBar)) {
        err_log("Failed to setup CommandBar\n");
        return FALSE;
    }
    LPCTSTR tips[9];
    for (int i = 0; i < 9; ++i) {
        // The strings are kept in members so that the pointers given to the bar stay valid after
        // this returns, until the next setup or the destructor.
        m_tooltip_texts[i] = LoadTextString(kToolTips[i]);
        tips[i] = m_tooltip_texts[i];
    }
    m_command_bar->AddToolTips(9, tips);
    // "Menu", eight buttons and a separator on the screen's 240 pixels: 23-pixel buttons, so
    // that the last one shows whole.
    m_command_bar->SetSizes(CSize(23, 24), CSize(18, 18));
    // Adds to the present style, so the bits set at creation are kept.
    m_command_bar->SetBarStyle(m_command_bar->GetBarStyle() | 0x32);
    return TRUE;
}

// Builds the whole menu anew from kMainMenu and hands it to the bar as a single top entry.
void CMainFrame::BuildMenus() {
    CMenu popup;
    if (!popup.CreatePopupMenu())
        tsk_assert_fail("MainFrm", 742);
    // Remembered so that Notify can tell whether a later link event changes the menu.
    m_menu_gps_port = pvt_get_port();
    for (const MenuRow &row : kMainMenu) {
        if (row.command == kCmdGpsProperties && m_menu_gps_port == kMainFrmPortCard)
            continue;
        const CString text = LoadTextString(row.text_id);
        if (!row.sub.empty()) {
            CMenu sub;
            if (!sub.CreatePopupMenu())
                tsk_assert_fail("MainFrm", 779);
            for (const MenuRow &s : row.sub) {
                if (s.command == 0)
                    sub.AppendMenu(MF_SEPARATOR);
                else
                    sub.AppendMenu(MF_STRING, s.command, LoadTextString(s.text_id));
            }
            // Detach gives the handle over to the parent menu. Without it the local CMenu would
            // destroy the submenu at the end of this block.
            popup.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(sub.Detach()), text);
        } else if (!text.IsEmpty() && row.command != 0) {
            popup.AppendMenu(MF_STRING, row.command, text);
        } else {
            // Reached for command 0, and also for a row whose text is empty.
            popup.AppendMenu(MF_SEPARATOR);
        }
    }
    CMenu top;
    if (!top.CreateMenu())
        tsk_assert_fail("MainFrm", 815);
    top.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(popup.Detach()), LoadTextString(264));
    m_command_bar->cmdbar_insert_menu(top.Detach(), 65535);
}
