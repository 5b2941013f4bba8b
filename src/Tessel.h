// The navigation program's application object: it decides whether this process is the program
// or only a messenger for the instance that runs, brings up the main frame, runs the message
// loop under a guard that reports crashes in words, and offers the About and Help commands.
#pragma once

#include "ce/except.h"
#include "mfc/afx.h"

#include <cstdint>
#include <string>

inline constexpr UINT APP_CMD_ABOUT = 57664;
inline constexpr UINT APP_CMD_HELP = 57670;
inline constexpr UINT APP_TITLE_STRING = 128;

// The text of an exception report ("... at program address 0x...."); empty for the task layer's
// own fatal assertion, which has reported itself.
std::string app_exception_message(const EXCEPTION_RECORD &rec);
// Writes the report of an exception into the error log and shows it; answers 1.
LONG app_exception_text(const EXCEPTION_POINTERS *info);

// The main frame of the program that runs on the device (in this process or another), found
// among the top-level windows: the first one titled "Morvex Kez" (in any case), without a parent,
// of a process that runs this same executable. NULL when there is none.
HWND app_running_instance();

// The device-wide lock of the one running program; false when another process of the device
// holds it.
bool app_take_instance_lock();
void app_release_instance_lock();

// The run-at-event registrations of this executable (its full path, at most MAX_PATH - 1
// characters) with the platform's user notifications: registers `argument` as the command line
// of a start at system event `event`, or removes every registration of it. False when the
// platform refused (the reason is logged).
bool app_register_run_at_event(CWinApp *app, DWORD event, const WCHAR *argument);
bool app_clear_run_at_event(CWinApp *app);

// The program's resources (templates, menu bar, strings, tool bar, icon), registered once.
void app_register_resources();

class CTesselApp : public CWinApp {
public:
    CTesselApp();
    ~CTesselApp() override;

    BOOL InitApplication() override;
    BOOL InitInstance() override;
    int Run() override;
    int ExitInstance() override;

    void OnAppAbout();
    void OnHelp();

    // The exit code after a start that failed (frame creation or start-up thread).
    int FailureCode() const { return m_failure; }

protected:
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;

private:
    static const CommandEntry<CTesselApp> kCommands[];
    int m_failure = 0;
    bool m_instance_lock = false;
    // InitInstance ran: only then does ExitInstance remove the registrations (a messenger start,
    // which ends in InitApplication, leaves those of the running program alone).
    bool m_instance_started = false;
};
