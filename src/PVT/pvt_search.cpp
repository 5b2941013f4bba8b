// The port search: a thread of its own walks the ports the system lists for GPS receivers, the
// likeliest first, and hands the first receiver that answers the binary protocol to "PVT main".

#include "PVT/pvt_search.h"
#include "PVT/pvt_int.h"

#include "CDP/CDP_intf.h"
#include "SYS/sys.h"
#include "WCE/wce.h"

#include "ce/kernel.h"
#include "ce/text.h"

#include <atomic>
#include <memory>
#include <string_view>

tsk_sem pvt_ad_sem{};
std::uint8_t pvt_ad_on = 0;
std::uint8_t pvt_ad_port_tried = 0;
PVT_Interface *pvt_ad_found = nullptr;

namespace {

// The error log names the receiver task's unit, which the search belongs to.
constexpr char kSearchFile[] = "PVT/pvt_main";

constexpr CDP_EventCode kSearchUiLink = 5; // port tried
constexpr DWORD kSearchPauseMs = 5000;
constexpr int kPortListSize = 16;

// The search's record, kept by the thread and by the module while it runs.
struct search_rec {
    HANDLE wake = nullptr;          // manual reset: set to end the search
    bool stop = false;              // the search must end without handing anything over
    PVT_Interface *probe = nullptr; // the probe being asked, told to give up when the search ends
    std::uint32_t protocol = 0;
    ~search_rec() {
        if (wake)
            CloseHandle(wake);
    }
};
HANDLE g_ad_thread = nullptr;
std::shared_ptr<search_rec> g_search;
// Search threads that have not ended, the module's or ones given up on.
std::atomic<int> g_searches_running{0};

bool has(const WCHAR *text, std::u16string_view part) {
    return std::u16string_view(text).find(part) != std::u16string_view::npos;
}

// Whether a port with this (lower-case) description is tried in this pass.
bool worth_trying(const WCHAR *desc, unsigned pass) {
    if (pass <= 5) {
        if (has(desc, u"bluetooth"))
            return has(desc, u"com") || has(desc, u"serial");
        return has(desc, u"morvex") || has(desc, u"gps");
    }
    if (pass <= 10) {
        return !(has(desc, u" usb") || has(desc, u"usb ") || has(desc, u"infrared") ||
                 has(desc, u" ir") || has(desc, u"ir ") || has(desc, u"serial cable"));
    }
    return true;
}

// A probe of the search gives up what it waits for on its port.
void cancel(PVT_Interface *probe) {
    if (auto *serial = dynamic_cast<PVT_InterfaceSerial *>(probe))
        serial->Cancel();
}

// Waits up to ms; true when the search is to end.
bool search_pause(const search_rec &s, DWORD ms) {
    return WaitForSingleObject(s.wake, ms) == WAIT_OBJECT_0;
}

bool search_goes_on(const search_rec &s) {
    tsk_sem_hold ad(&pvt_ad_sem);
    return !s.stop && pvt_ad_on && sys_gps_mode_get() != SYS_GPS_OFF;
}

// Walks the port list pass after pass until a probe answers, the search is switched off, the
// GPS mode becomes 2 or the search is told to end. A pass lasts at least 5000 ms, so that ports
// that fail at once are not tried in a busy loop, and the same port is tried again no sooner
// than 5000 ms after its last try.
void search(search_rec &s) {
    bool warned = false;
    int last_port = -1;
    DWORD last_try = 0;
    for (unsigned pass = 1; search_goes_on(s); ++pass) {
        const DWORD pass_start = GetTickCount();
        wce_port_rec list[kPortListSize];
        const int count = wce_find_gps_port(list, kPortListSize);
        for (int i = 0; i < count; ++i)
            CharLowerW(list[i].desc);
        for (int i = 0; i < count; ++i) {
            const wce_port_rec &e = list[i];
            if (e.port < 1 || e.port > 32 || !worth_trying(e.desc, pass))
                continue;
            {
                tsk_sem_hold ad(&pvt_ad_sem);
                if (s.stop)
                    return;
                pvt_ad_port_tried = e.port_b;
            }
            cdp_post_event_code(kSearchUiLink);
            if (e.port_b == last_port) {
                const DWORD since = GetTickCount() - last_try;
                if (since < kSearchPauseMs && search_pause(s, kSearchPauseMs - since))
                    return;
            }
            if (!search_goes_on(s))
                return;
            last_port = e.port_b;
            last_try = GetTickCount();
            if (s.protocol == PVT_PROTOCOL_NMEA && !warned) {
                tsk_assert_warn(kSearchFile,
                                __LINE__); // the search speaks the binary protocol only
                warned = true;
            }
            const pvt_intf_req req =
                e.port_b < PVT_PORT_CARD
                    ? pvt_intf_req{pvt_intf_kind::bluetooth, e.port_b, PVT_DEFAULT_BAUD, false}
                    : pvt_intf_req{pvt_intf_kind::card, PVT_PORT_CARD, PVT_DEFAULT_BAUD, false};
            PVT_Interface *probe = pvt_make_interface(req);
            if (!probe)
                continue;
            {
                tsk_sem_hold ad(&pvt_ad_sem);
                s.probe = probe;
                if (s.stop)
                    cancel(probe);
            }
            const bool up = probe->GetLinkStatus(true) == 2;
            {
                tsk_sem_hold ad(&pvt_ad_sem);
                s.probe = nullptr;
            }
            if (!up) {
                delete probe;
                continue;
            }
            tsk_sem_hold ad(&pvt_ad_sem);
            if (s.stop) {
                delete probe;
                return;
            }
            CloseHandle(g_ad_thread);
            g_ad_thread = nullptr;
            g_search.reset();
            pvt_ad_found = probe;
            pvt_ad_on = 0;
            pvt_search_found(e.port_b);
            return;
        }
        const DWORD spent = GetTickCount() - pass_start;
        if (spent < kSearchPauseMs && search_pause(s, kSearchPauseMs - spent))
            return;
    }
}

DWORD pvt_autodetect(LPVOID arg) {
    auto *owner = static_cast<std::shared_ptr<search_rec> *>(arg);
    const std::shared_ptr<search_rec> s = std::move(*owner);
    delete owner;
    search(*s);
    --g_searches_running;
    return 0;
}

} // namespace

void pvt_search_start(std::uint32_t protocol) {
    if (g_ad_thread) {
        CloseHandle(g_ad_thread); // one that ended by itself
        g_ad_thread = nullptr;
    }
    auto s = std::make_shared<search_rec>();
    s->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s->protocol = protocol;
    if (!s->wake)
        return;
    auto *arg = new std::shared_ptr<search_rec>(s);
    ++g_searches_running;
    g_ad_thread = CreateThread(nullptr, 0, pvt_autodetect, arg, 0, nullptr);
    if (!g_ad_thread) {
        --g_searches_running;
        delete arg;
        return;
    }
    g_search = std::move(s);
}

void pvt_search_tell_end() {
    if (g_search) {
        g_search->stop = true;
        if (g_search->probe)
            cancel(g_search->probe);
        SetEvent(g_search->wake);
    }
}

// Its probe gives up its reads at once, so that the thread ends well within the wait. One that
// does not end (a probe held outside its reads) is given up on and ends by itself without
// handing anything over.
bool pvt_search_stop(DWORD ms) {
    HANDLE thread;
    {
        tsk_sem_hold ad(&pvt_ad_sem);
        if (!g_ad_thread)
            return false;
        thread = g_ad_thread;
        pvt_search_tell_end();
    }
    const bool ended = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
    tsk_sem_hold ad(&pvt_ad_sem);
    if (!ended)
        err_log("The GPS port search did not end within %u ms; it is left to end by itself",
                static_cast<unsigned>(ms));
    CloseHandle(thread);
    g_ad_thread = nullptr;
    g_search.reset();
    return true;
}

bool pvt_search_runs() {
    return g_ad_thread && WaitForSingleObject(g_ad_thread, 0) == WAIT_TIMEOUT;
}

bool pvt_search_exists() {
    return g_ad_thread != nullptr;
}

bool pvt_search_threads_left() {
    return g_searches_running != 0;
}
