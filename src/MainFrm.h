// The navigation program's main window and the owner of the engine's life: its creation brings
// the program up (a first phase on the user-interface thread, then a start-up thread that
// initialises and powers up every engine module while the start-up disclaimer shows, then the
// map field and the frame's timers), its destruction takes the engine down in a fixed order. It
// hands engine events to the user interface, watches the storage cards and the receiver card,
// owns the four application buttons as hot keys, saves the settings periodically and routes the
// menu commands to the map view.
#pragma once

#include "CDP/CDP_EventSubject.h"

#include "mfc/afx.h"

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>

class CMyCeCommandBar;
class CDisclaimerDlg;

// Messages of the frame.
inline constexpr UINT MAINFRM_WM_ENGINE_EVENT = WM_APP + 6;
inline constexpr UINT MAINFRM_WM_RESET_BUTTONS = WM_APP + 13;
inline constexpr UINT MAINFRM_WM_WAKE_UP = WM_APP + 16;
inline constexpr UINT MAINFRM_WM_CARD_VOLUME = WM_APP + 17;
inline constexpr UINT MAINFRM_WM_GPS_PORT = WM_APP + 18;
inline constexpr UINT MAINFRM_WM_TIME_CHANGE = WM_APP + 19;
inline constexpr UINT MAINFRM_WM_INIT_DONE = WM_APP + 26;
inline constexpr UINT MAINFRM_WM_BRING_FORWARD = WM_APP + 27;
// The start-up thread failed: the program ends with a failure code.
inline constexpr UINT MAINFRM_WM_INIT_FAILED = WM_APP + 28;

// The request link's highest request code; higher ones are ignored.
inline constexpr std::uint32_t LINK_LAST_CODE = 12;

inline constexpr UINT MAINFRM_TIMER_CARDS = 5;   // 2000 ms
inline constexpr UINT MAINFRM_TIMER_BUTTONS = 6; // 1000 ms
inline constexpr UINT MAINFRM_TIMER_SAVE = 7;    // 30000 ms

// The application buttons 1 to 4 (virtual keys and hot-key ids).
inline constexpr UINT MAINFRM_VK_APP1 = 0xC1;

// Button functions.
enum : std::uint8_t {
    BTN_UNUSED = 0,
    BTN_GPS_INFO = 1,
    BTN_FIND = 2,
    BTN_ROUTES = 3,
    BTN_TURNS = 4,
    BTN_SPEAK_STATUS = 5,
    BTN_RECENTER = 6,
    BTN_MARK_WAYPOINT = 7,
    BTN_NEXT_PAGE = 8,
};

class CMainFrame;

// A named step of the start-up and shutdown sequences.
struct mainfrm_step {
    const char *name;
    void (*run)(CMainFrame &frame);
    // Adjacent steps so marked make their registry changes in one batch: on a new device they
    // write the defaults of every setting, and each change alone would rewrite the whole file.
    bool registry_batch = false;
};

// The sequences, in order.
std::span<const mainfrm_step> mainfrm_preinit_steps();
std::span<const mainfrm_step> mainfrm_init_steps();
std::span<const mainfrm_step> mainfrm_powerup_steps();
std::span<const mainfrm_step> mainfrm_shutdown_steps();

// Test seam: called with the name of every step before it runs (the sequences above, and the
// frame's own checkpoints "CommandBar", "SetupCommandBar", "MapView", "EnumStorageCards",
// "RegisterButtons"); answering false makes that step fail as if it had raised an exception.
// Any thread may call it. An empty function removes it.
void mainfrm_set_step_hook(std::function<bool(const char *name)> hook);
// Whether a frame's start-up thread failed in this process, or an engine task ended the program
// on a fatal assertion (the program then ends with a failure code).
bool mainfrm_startup_failed();

class CMainFrame : public CFrameWnd, public CDP_EventObserver {
public:
    CMainFrame();
    ~CMainFrame() override;

    BOOL OnCmdMsg(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    BOOL PreCreateWindow(CREATESTRUCT &cs) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    // The sequences.
    void PreInit();
    void InitEngine();
    void PowerUp();
    void ShutdownEngine();
    void SetupRegistry();
    static void EnumStorageCards(std::set<std::u16string> &out);
    static DWORD InitThreadProc(LPVOID frame);

    // Storage cards: 1 added, -1 removed, 0 no change or not ready.
    std::int32_t CheckCardChange();
    void NotifyCardChange(std::uint8_t added);

    void RegisterButtons();
    void UnregisterButtons();
    void DoButtonAction(std::uint8_t index);

    // The request link: requests of the desktop's bridges, and the reply mapping.
    BOOL OnCopyData(CWnd *from, COPYDATASTRUCT *data) override;
    BOOL ReplyThroughFileMap(std::uint32_t code, const void *data, std::uint32_t length);

    BOOL SetupCommandBar();
    void BuildMenus();
    CString LoadTextString(std::uint16_t text_id);

    // ready_event set (waits 0 ms).
    bool IsReady() const;
    CWnd *MapView() const { return m_map_view; }
    CMyCeCommandBar *CommandBar() const { return m_command_bar; }
    CDisclaimerDlg *Disclaimer() const { return m_disclaimer; }
    const std::u16string &PortName() const { return m_port_name; }
    const std::set<std::u16string> &StorageCards() const { return m_storage_cards; }
    std::uint8_t ButtonsTaken() const { return m_buttons_taken; }
    std::uint8_t MenuGpsPort() const { return m_menu_gps_port; }
    // The frame that exists, or null (there is one at a time).
    static CMainFrame *Instance();

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnTimer(UINT_PTR id) override;
    void OnActivate(UINT state, CWnd *other, BOOL minimized) override;
    void OnSetFocus(CWnd *old) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnInitMenuPopup(CMenu *popup, UINT index, BOOL system_menu) override;
    LRESULT OnHotKey(WPARAM w, LPARAM l) override;
    BOOL OnDeviceChange(UINT event, DWORD_PTR data) override;

private:
    friend struct mainfrm_steps;
    void OnEngineEvent(WPARAM w, LPARAM l);
    void OnBringForward();
    void OnInitDone();
    void OnWakeUp();
    void OnCardVolumeChange(WPARAM event);
    void OnGpsPortChange(WPARAM event);
    void OnTimeChange();
    void OnResetButtons();
    // Requests of the link, their lengths already checked.
    void ServeRequest(std::uint32_t code, const std::uint8_t *data);
    void PutWaypoint(const std::uint8_t *rec);
    void PutTrack(const std::uint8_t *desc);
    void PutTrackPoints(const std::uint8_t *req);
    void ReplyMapProducts(const std::uint8_t *req);
    void FindAddress(const std::uint8_t *address);
    // The receiver card's port among the active drivers; false when it is not there.
    static bool FindCardPort(std::u16string *name);

    UINT_PTR m_card_timer_id = 0;
    std::u16string m_port_name;
    UINT_PTR m_save_timer_id = 0;
    std::set<std::u16string> m_storage_cards;
    CMyCeCommandBar *m_command_bar = nullptr;
    CWnd *m_map_view = nullptr;
    HANDLE m_ready_event = nullptr;
    HANDLE m_failed_event = nullptr;      // set when the start-up thread failed
    HANDLE m_reply_mapping = nullptr;     // the newest reply of the request link
    std::uint8_t *m_reply_view = nullptr; // that mapping's view, kept for the next reply
    std::uint64_t m_reply_size = 0;       // and its size
    std::uint8_t m_menu_rebuild_pending = 0;
    CString m_tooltip_texts[9];
    std::uint8_t m_menu_gps_port = 0;
    UINT_PTR m_button_timer_id = 0;
    std::uint32_t m_key_down_time = 0;
    std::uint8_t m_buttons_taken = 0;
    CDisclaimerDlg *m_disclaimer = nullptr;
};
