// Card services and the simulated card behind them.
//
// One card, one socket (0, function 0). Everything the card holds is guarded by one lock; client
// callbacks and the interrupt callback run without it, so that a driver may reach the card's
// registers from them.

#include "card/cardserv.h"
#include "card/cfcard.h"
#include "card/nand.h"
#include "ce/clock.h"
#include "ce/devmgr.h"
#include "ce/kernel.h"
#include "ce/library.h"
#include "ce/registry.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace ce::card {
namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kPollMs = 10; // how often the receiver is asked what it said

// UART register bits
constexpr BYTE kLsrDataReady = 0x01;
constexpr BYTE kLsrErrors = 0x1E; // overrun, parity, framing, break
constexpr BYTE kLsrThre = 0x20;
constexpr BYTE kLsrTemt = 0x40;
constexpr BYTE kLsrFifoError = 0x80;
constexpr BYTE kLcrDlab = 0x80;
constexpr BYTE kIerRx = 0x01, kIerThre = 0x02, kIerLine = 0x04;
constexpr BYTE kCtlReceiverOff = 0x08, kCtlReceiverReset = 0x10;

// The 16550-style UART, the control register and the NAND data port of the card's window.
class Uart {
public:
    void reset() { *this = Uart{}; }

    std::shared_ptr<Receiver> receiver;

    std::uint64_t char_us() const {
        const unsigned div = divisor();
        if (div == 0)
            return kNever;
        return (std::uint64_t{div} * 10'000'000 + 57'600) / 115'200;
    }
    unsigned divisor() const { return unsigned(dlm_) << 8 | dll_; }
    DWORD baud() const { return divisor() ? 115200 / divisor() : 0; }
    BYTE lcr() const { return lcr_; }
    BYTE mcr() const { return mcr_; }
    BYTE ier() const { return ier_; }
    BYTE control() const { return control_; }
    unsigned overruns() const { return overruns_; }
    const std::string &sent() const { return sent_; }
    unsigned largest_burst() const { return largest_burst_; }
    const std::vector<ControlWrite> &control_writes() const { return writes_; }

    void inject(BYTE bits, unsigned count) { inject_.insert(inject_.end(), count, bits); }

    void feed(std::string_view bytes, std::uint64_t us) {
        for (char c : bytes)
            schedule(static_cast<BYTE>(c), 0, us);
    }

    // Moves the line forward to `us`: what the receiver said since the last poll is put on the
    // line, bytes that have arrived go into the receive FIFO, bytes sent reach the receiver.
    void sync(std::uint64_t us) {
        last_sync_us_ = std::max(last_sync_us_, us);
        // A new rate is told before the bytes sent at it are heard: a receiver behind a host
        // terminal passes the rate on to the terminal, whose far end reads those bytes by it.
        if (receiver && (told_rate_ != baud() || told_receiver_ != receiver.get())) {
            told_rate_ = baud();
            told_receiver_ = receiver.get();
            receiver->line_rate(told_rate_);
        }
        if (receiver && us / 1000 >= next_poll_ms_) {
            next_poll_ms_ = us / 1000 + kPollMs;
            for (auto &piece : receiver->said(us / 1000)) {
                const bool garbled = piece.baud != baud();
                for (char c : piece.bytes) {
                    const BYTE b = static_cast<BYTE>(c);
                    // A UART sampling at another rate sees other bits and a bad stop bit.
                    schedule(garbled ? BYTE(b ^ 0x5A) : b, garbled ? 0x08 : 0, us);
                }
            }
        }
        while (!line_.empty() && line_.front().at <= us) {
            const Rx r = line_.front();
            line_.pop_front();
            if (rx_.size() >= fifo_size()) {
                ++overruns_;
                lsr_err_ |= 0x02;
            } else {
                rx_.push_back(r);
                lsr_err_ |= r.err;
            }
            last_rx_us_ = r.at;
        }
        std::string heard;
        while (!tx_.empty() && tx_.front().done <= us) {
            heard += static_cast<char>(tx_.front().b);
            tx_.pop_front();
        }
        if (!heard.empty()) {
            sent_ += heard;
            if (receiver)
                receiver->heard(heard, us / 1000);
        }
        const bool thre = thr_empty(us);
        if (thre && !thre_before_)
            thre_irq_ = true;
        thre_before_ = thre;
    }

    // The interrupt identification for the state at `us` (bit 0 set: none pending).
    BYTE iir(std::uint64_t us) const {
        const BYTE fifo = fifo_on_ ? 0xC0 : 0x00;
        if ((ier_ & kIerLine) && lsr_err_)
            return fifo | 0x06;
        if ((ier_ & kIerRx) && !rx_.empty()) {
            if (rx_.size() >= trigger())
                return fifo | 0x04;
            if (!fifo_on_ || us >= last_rx_us_ + 4 * char_us())
                return fifo | (fifo_on_ ? 0x0C : 0x04);
        }
        if ((ier_ & kIerThre) && thre_irq_)
            return fifo | 0x02;
        return fifo | 0x01;
    }

    // The first moment up to `us` at which bytes arriving on the line bring the receive FIFO to
    // its trigger level or carry a line error (`us` when none does).
    std::uint64_t service_us(std::uint64_t us) const {
        std::size_t level = rx_.size();
        for (const Rx &r : line_) {
            if (r.at > us)
                break;
            if (++level >= trigger() || r.err)
                return std::max(r.at, last_sync_us_);
        }
        return us;
    }

    // When the state next changes by itself (a byte arrives, the transmitter drains, a
    // character time-out falls due, the receiver is asked again).
    std::uint64_t next_due_us(std::uint64_t us) const {
        std::uint64_t due = kNever;
        if (!line_.empty())
            due = line_.front().at;
        if (!tx_.empty())
            due = std::min(due, tx_.front().done);
        if (!rx_.empty() && rx_.size() < trigger() && char_us() != kNever) {
            const std::uint64_t cti = last_rx_us_ + 4 * char_us();
            if (cti > us)
                due = std::min(due, cti);
        }
        if (receiver)
            due = std::min(due, next_poll_ms_ * 1000);
        return due;
    }

    BYTE read(int reg, std::uint64_t us) {
        switch (reg) {
        case 0:
            if (lcr_ & kLcrDlab)
                return dll_;
            if (rx_.empty())
                return 0;
            else {
                const BYTE b = rx_.front().b;
                rx_.pop_front();
                last_rx_us_ = us;
                return b;
            }
        case 1:
            return (lcr_ & kLcrDlab) ? dlm_ : ier_;
        case 2: {
            const BYTE v = iir(us);
            if ((v & 0x0F) == 0x02)
                thre_irq_ = false;
            return v;
        }
        case 3:
            return lcr_;
        case 4:
            return mcr_;
        case 5: {
            BYTE v = lsr_err_;
            lsr_err_ = 0;
            if (!rx_.empty())
                v |= kLsrDataReady;
            if (thr_empty(us)) {
                v |= kLsrThre;
                burst_ = 0;
            }
            if (tx_.empty())
                v |= kLsrTemt;
            for (auto &r : rx_)
                if (r.err)
                    v |= kLsrFifoError;
            return v;
        }
        case 6:
            return control_;
        default: // the NAND data port is answered by the chip
            return 0xFF;
        }
    }

    void write(int reg, BYTE v, std::uint64_t us) {
        switch (reg) {
        case 0:
            if (lcr_ & kLcrDlab) {
                dll_ = v;
                return;
            }
            transmit(v, us);
            return;
        case 1:
            if (lcr_ & kLcrDlab) {
                dlm_ = v;
                return;
            }
            if ((v & kIerThre) && !(ier_ & kIerThre) && thr_empty(us))
                thre_irq_ = true;
            ier_ = v & 0x0F;
            return;
        case 2:
            fifo_on_ = v & 0x01;
            if (v & 0x02)
                rx_.clear();
            if (v & 0x04) {
                while (!tx_.empty() && tx_.back().start > us)
                    tx_.pop_back();
            }
            trigger_bits_ = v >> 6;
            return;
        case 3:
            lcr_ = v;
            return;
        case 4:
            mcr_ = v & 0x1F;
            return;
        case 6:
            set_control(v, us);
            return;
        default:
            return; // line status is read-only; the NAND port is idle
        }
    }

private:
    struct Rx {
        BYTE b;
        BYTE err;
        std::uint64_t at;
    };
    struct Tx {
        BYTE b;
        std::uint64_t start, done;
    };

    std::size_t fifo_size() const { return fifo_on_ ? 16 : 1; }
    std::size_t trigger() const {
        static constexpr std::size_t kLevels[4] = {1, 4, 8, 14};
        return fifo_on_ ? kLevels[trigger_bits_ & 3] : 1;
    }
    bool thr_empty(std::uint64_t us) const {
        return std::none_of(tx_.begin(), tx_.end(), [&](const Tx &t) { return t.start > us; });
    }

    void schedule(BYTE b, BYTE err, std::uint64_t us) {
        const std::uint64_t ch = char_us();
        if (ch == kNever)
            return; // no rate set: nothing is sampled
        if (!inject_.empty()) {
            err |= inject_.front();
            inject_.pop_front();
            if (err & 0x10)
                b = 0;
        }
        const std::uint64_t at = std::max(line_free_us_, us) + ch;
        line_free_us_ = at;
        line_.push_back({b, static_cast<BYTE>(err & kLsrErrors), at});
    }

    void transmit(BYTE b, std::uint64_t us) {
        thre_irq_ = false;
        const std::uint64_t ch = char_us();
        const auto queued =
            std::count_if(tx_.begin(), tx_.end(), [&](const Tx &t) { return t.start > us; });
        if (ch == kNever || static_cast<std::size_t>(queued) >= fifo_size())
            return; // a full FIFO loses the byte, as the chip does
        const std::uint64_t start = std::max(tx_.empty() ? us : tx_.back().done, us);
        tx_.push_back({b, start, start + ch});
        thre_before_ = thr_empty(us);
        largest_burst_ = std::max(largest_burst_, ++burst_);
    }

    void set_control(BYTE v, std::uint64_t us) {
        const BYTE was = control_;
        control_ = v;
        // The NAND latch and select bits change with every flash access: only the receiver's
        // and the other bits' changes are kept.
        if (writes_.empty() || ((was ^ v) & ~BYTE{0x07}))
            writes_.push_back({us / 1000, v});
        if (!receiver)
            return;
        if ((was ^ v) & kCtlReceiverOff)
            receiver->power(!(v & kCtlReceiverOff));
        if ((was & kCtlReceiverReset) && !(v & kCtlReceiverReset))
            receiver->reset();
    }

    BYTE dll_ = 0, dlm_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0;
    bool fifo_on_ = false;
    BYTE trigger_bits_ = 0;
    BYTE lsr_err_ = 0;
    bool thre_irq_ = false;
    bool thre_before_ = true;
    BYTE control_ = 0;
    std::deque<Rx> line_, rx_;
    std::deque<Tx> tx_;
    std::deque<BYTE> inject_;
    std::uint64_t line_free_us_ = 0, last_rx_us_ = 0, next_poll_ms_ = 0, last_sync_us_ = 0;
    DWORD told_rate_ = 0;
    const Receiver *told_receiver_ = nullptr;
    unsigned overruns_ = 0, burst_ = 0, largest_burst_ = 0;
    std::string sent_;
    std::vector<ControlWrite> writes_;
};

struct Client {
    CLIENT_CALLBACK callback = nullptr;
    DWORD_PTR data = 0;
    bool gone = false;
    int running = 0; // callbacks under way
    std::thread::id runner;
};

struct Window {
    std::shared_ptr<Client> owner;
    std::unique_ptr<BYTE[]> block; // gives the window addresses of its own; never touched
    UINT32 size = 0, stride = 1;
    bool mapped = false;
};

// A client's interrupt, from its request to its release.
struct Irq {
    std::shared_ptr<Client> owner;
    CARD_ISR isr = nullptr;
    DWORD_PTR data = 0;
};

struct State {
    std::mutex lock;
    std::condition_variable idle; // a client's callbacks have returned
    bool inserted = false;
    bool announce = true; // a new client hears of the card in its socket as an insertion
    CardInfo info;
    Uart uart;
    std::vector<std::shared_ptr<Client>> clients;
    std::map<const BYTE *, std::unique_ptr<Window>> windows; // by base address
    std::unique_ptr<Irq> irq;
    // The interrupt thread, started at the first request and kept for the next ones (a thread
    // for each costs more than a card's whole start), and whether it is in a callback now.
    HANDLE irq_thread = nullptr;
    HANDLE irq_wake = nullptr;
    bool in_isr = false;
    std::condition_variable isr_done;
    // Kicks of the interrupt thread, and the last kick it had seen when it last went back to
    // waiting: a test that feeds the line waits for that, so that the clock it then moves finds
    // the thread in its timed wait and the driver hears every byte in time.
    std::uint64_t kicks = 0;
    std::uint64_t irq_settled = 0;
    std::condition_variable irq_waits;
    bool configured = false;
    bool refuse_config = false;
    unsigned interrupts = 0;
    HANDLE device = nullptr;
    std::u16string device_name;
    std::shared_ptr<Receiver> receiver;
    std::shared_ptr<NandChip> nand;
};

State &cardserv_state() {
    static auto *s = new State;
    return *s;
}

// The moment the interrupt thread serves the UART at; the register accesses of the callback it
// runs happen then. Zero: now.
thread_local std::uint64_t t_service_us = 0;

std::uint64_t cardserv_now_us() {
    return t_service_us ? t_service_us : ce::clock::now_us();
}

// Runs a client's callback with the client counted as busy, so that deregistration can wait.
void call_client(const std::shared_ptr<Client> &c, UINT32 event) {
    auto &S = cardserv_state();
    {
        std::lock_guard lk(S.lock);
        if (c->gone)
            return;
        ++c->running;
        c->runner = std::this_thread::get_id();
    }
    c->callback(event, CARD_SOCKET_HANDLE{0, 0}, c->data);
    std::lock_guard lk(S.lock);
    if (--c->running == 0) {
        c->runner = {};
        S.idle.notify_all();
    }
}

void send_to_all(UINT32 event) {
    std::vector<std::shared_ptr<Client>> clients;
    {
        auto &S = cardserv_state();
        std::lock_guard lk(S.lock);
        clients = S.clients;
    }
    for (auto &c : clients)
        call_client(c, event);
}

std::shared_ptr<Client> client_of(CARD_CLIENT_HANDLE h) {
    auto &S = cardserv_state();
    for (auto &c : S.clients)
        if (c.get() == h)
            return c;
    return nullptr;
}

void kick_irq() {
    auto &S = cardserv_state();
    ++S.kicks;
    if (S.irq)
        SetEvent(S.irq_wake);
}

// The interrupt thread: calls the callback of the interrupt requested while the UART has an
// interrupt pending, otherwise sleeps until the line next changes or an interrupt is requested.
DWORD irq_thread(LPVOID) {
    auto &S = cardserv_state();
    int calls = 0;
    for (;;) {
        bool pending = false;
        DWORD wait = INFINITE;
        std::uint64_t kicks = 0;
        std::uint64_t us = 0;
        CARD_ISR isr = nullptr;
        DWORD_PTR data = 0;
        {
            std::lock_guard lk(S.lock);
            kicks = S.kicks;
            if (S.irq) {
                // The line is served from the moment its FIFO reached the trigger level, as the
                // chip raises its interrupt then: the clock moves on in whole milliseconds, in
                // which more bytes than the FIFO holds arrive at the fastest rates.
                us = S.uart.service_us(ce::clock::now_us());
                S.uart.sync(us);
                pending = S.inserted && (S.uart.iir(us) & 1) == 0;
                const std::uint64_t due = S.uart.next_due_us(us);
                if (due != kNever)
                    wait = static_cast<DWORD>(
                        std::min<std::uint64_t>((due - std::min(due, us) + 999) / 1000, 1000));
                if (pending)
                    ++S.interrupts;
                // A callback that leaves its interrupt pending is not called in a tight loop.
                if (pending && calls < 64) {
                    isr = S.irq->isr;
                    data = S.irq->data;
                    S.in_isr = true;
                }
            } else {
                calls = 0;
            }
        }
        if (isr) {
            ++calls;
            t_service_us = us;
            isr(data);
            t_service_us = 0;
            {
                std::lock_guard lk(S.lock);
                S.in_isr = false;
            }
            S.isr_done.notify_all();
            continue;
        }
        calls = 0;
        {
            std::lock_guard lk(S.lock);
            S.irq_settled = std::max(S.irq_settled, kicks);
        }
        S.irq_waits.notify_all();
        WaitForSingleObject(S.irq_wake, pending ? 1 : std::max<DWORD>(wait, 1));
    }
}

BYTE *window_port(const BYTE *port, Window **out, int *reg) {
    auto &S = cardserv_state();
    auto it = S.windows.upper_bound(port);
    if (it == S.windows.begin())
        return nullptr;
    --it;
    Window &w = *it->second;
    const std::size_t off = static_cast<std::size_t>(port - it->first);
    if (!w.mapped || off >= std::size_t{w.size} * w.stride)
        return nullptr;
    *out = &w;
    *reg = static_cast<int>(off / w.stride);
    return w.block.get();
}

// The entry points of "pcmcia.dll"

CARD_CLIENT_HANDLE cs_register_client(CLIENT_CALLBACK callback, CARD_REGISTER_PARMS *parms) {
    if (!callback || !parms) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto c = std::make_shared<Client>();
    c->callback = callback;
    c->data = parms->uClientData;
    bool inserted;
    {
        auto &S = cardserv_state();
        std::lock_guard lk(S.lock);
        S.clients.push_back(c);
        inserted = S.inserted && S.announce;
    }
    // A card already in is announced to a new client, then the registration is complete.
    if (inserted)
        call_client(c, CE_CARD_INSERTION);
    call_client(c, CE_REGISTRATION_COMPLETE);
    return c.get();
}

STATUS cs_release_irq(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE) {
    auto &S = cardserv_state();
    std::unique_lock lk(S.lock);
    if (!S.irq || S.irq->owner.get() != client)
        return CERR_BAD_HANDLE;
    S.irq.reset();
    // No callback runs once the interrupt is released: one under way ends first.
    S.isr_done.wait(lk, [&] { return !S.in_isr; });
    return CERR_SUCCESS;
}

STATUS cs_deregister_client(CARD_CLIENT_HANDLE h) {
    auto &S = cardserv_state();
    std::shared_ptr<Client> c;
    {
        std::lock_guard lk(S.lock);
        c = client_of(h);
        if (!c)
            return CERR_BAD_HANDLE;
    }
    cs_release_irq(h, {0, 0});
    std::unique_lock lk(S.lock);
    c->gone = true;
    std::erase(S.clients, c);
    for (auto it = S.windows.begin(); it != S.windows.end();)
        it = it->second->owner == c ? S.windows.erase(it) : std::next(it);
    // A client deregistering from inside its own callback does not wait for itself.
    S.idle.wait(lk, [&] { return c->running == 0 || c->runner == std::this_thread::get_id(); });
    return CERR_SUCCESS;
}

STATUS cs_get_first_tuple(CARD_TUPLE_PARMS *) {
    return CERR_NO_MORE_ITEMS;
}
STATUS cs_get_tuple_data(CARD_TUPLE_PARMS *, UINT8 *, UINT32 *size) {
    if (size)
        *size = 0;
    return CERR_NO_MORE_ITEMS;
}

STATUS cs_get_parsed_tuple(CARD_SOCKET_HANDLE socket, UINT8 tuple, void *buffer, UINT32 *count) {
    if (!count || !buffer || socket.uSocket != 0)
        return CERR_BAD_ARGS;
    if (tuple != CISTPL_CFTABLE_ENTRY) {
        *count = 0;
        return CERR_NO_MORE_ITEMS;
    }
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    if (!S.inserted)
        return CERR_NO_CARD;
    auto *out = static_cast<PARSED_CFTABLE *>(buffer);
    const UINT32 n = std::min<UINT32>(*count, static_cast<UINT32>(S.info.cftable.size()));
    for (UINT32 i = 0; i < n; ++i) {
        const ConfigEntry &e = S.info.cftable[i];
        PARSED_CFTABLE p{};
        p.ConfigIndex = e.index;
        p.NumIOEntries = static_cast<UINT8>(std::min<std::size_t>(e.io.size(), MAX_IO_RANGES));
        for (int k = 0; k < p.NumIOEntries; ++k) {
            p.IOBase[k] = e.io[k].base;
            p.IOLength[k] = e.io[k].length;
        }
        out[i] = p;
    }
    *count = n;
    return CERR_SUCCESS;
}

STATUS cs_client_socket(CARD_CLIENT_HANDLE h, CARD_SOCKET_HANDLE socket) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    if (!client_of(h))
        return CERR_BAD_HANDLE;
    return socket.uSocket == 0 ? CERR_SUCCESS : CERR_BAD_SOCKET;
}
STATUS cs_socket_mask(CARD_CLIENT_HANDLE h, CARD_SOCKET_HANDLE s, UINT16) {
    return cs_client_socket(h, s);
}
STATUS cs_get_event_mask(CARD_CLIENT_HANDLE h, UINT16 *mask) {
    if (mask)
        *mask = 0xFFFF;
    return cs_client_socket(h, {0, 0});
}
STATUS cs_set_event_mask(CARD_CLIENT_HANDLE h, UINT16) {
    return cs_client_socket(h, {0, 0});
}

STATUS cs_reset_function(CARD_CLIENT_HANDLE h, CARD_SOCKET_HANDLE s) {
    const STATUS st = cs_client_socket(h, s);
    if (st != CERR_SUCCESS)
        return st;
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    if (!S.inserted)
        return CERR_NO_CARD;
    // The function starts again as from power-up; the receiver behind it stays.
    auto receiver = S.uart.receiver;
    S.uart.reset();
    S.uart.receiver = receiver;
    return CERR_SUCCESS;
}

CARD_WINDOW_HANDLE cs_request_window(CARD_CLIENT_HANDLE h, CARD_WINDOW_PARMS *parms) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    auto c = client_of(h);
    if (!c || !parms || parms->hSocket.uSocket != 0 || parms->uWindowSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto w = std::make_unique<Window>();
    w->owner = c;
    w->size = std::min<UINT32>(parms->uWindowSize, 4096);
    w->stride = std::max<UINT32>(S.info.stride, 1);
    w->block = std::make_unique<BYTE[]>(std::size_t{w->size} * w->stride);
    Window *raw = w.get();
    S.windows.emplace(w->block.get(), std::move(w));
    return raw;
}

Window *window_of(CARD_WINDOW_HANDLE h) {
    for (auto &[base, w] : cardserv_state().windows)
        if (w.get() == h)
            return w.get();
    return nullptr;
}

STATUS cs_release_window(CARD_WINDOW_HANDLE h) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    Window *w = window_of(h);
    if (!w)
        return CERR_BAD_WINDOW;
    S.windows.erase(w->block.get());
    return CERR_SUCCESS;
}

STATUS cs_modify_window(CARD_WINDOW_HANDLE h, UINT16, UINT8) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    return window_of(h) ? CERR_SUCCESS : CERR_BAD_WINDOW;
}

BYTE *cs_map_window(CARD_WINDOW_HANDLE h, UINT32 card_address, UINT32 size, UINT32 *granularity) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    Window *w = window_of(h);
    if (!w || !granularity || size == 0 || size > w->size || !S.inserted) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The window reaches the UART's range of the card, wherever the configuration put it.
    bool known = false;
    for (auto &e : S.info.cftable)
        for (auto &r : e.io)
            known = known || (r.base == card_address && size <= r.length);
    if (!known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    w->mapped = true;
    *granularity = w->stride;
    return w->block.get();
}

STATUS cs_get_status(CARD_STATUS *status) {
    if (!status)
        return CERR_BAD_ARGS;
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    status->fCardState = S.inserted ? EVENT_MASK_CARD_DETECT : 0;
    status->fSocketState = 0;
    return CERR_SUCCESS;
}

STATUS cs_request_irq(CARD_CLIENT_HANDLE h, CARD_SOCKET_HANDLE s, CARD_ISR isr, DWORD_PTR data) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    auto c = client_of(h);
    if (!c)
        return CERR_BAD_HANDLE;
    if (!isr || s.uSocket != 0)
        return CERR_BAD_ARGS;
    if (S.irq)
        return CERR_IN_USE;
    if (!S.irq_wake)
        S.irq_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (S.irq_wake && !S.irq_thread)
        S.irq_thread = CreateThread(nullptr, 0, irq_thread, nullptr, 0, nullptr);
    if (!S.irq_wake || !S.irq_thread)
        return CERR_OUT_OF_RESOURCE;
    S.irq = std::make_unique<Irq>(Irq{c, isr, data});
    SetEvent(S.irq_wake);
    return CERR_SUCCESS;
}

STATUS cs_request_configuration(CARD_CLIENT_HANDLE h, CARD_CONFIG_INFO *info) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    if (!client_of(h))
        return CERR_BAD_HANDLE;
    if (!info || info->hSocket.uSocket != 0)
        return CERR_BAD_ARGS;
    if (!S.inserted)
        return CERR_NO_CARD;
    if (S.refuse_config)
        return CERR_OUT_OF_RESOURCE;
    S.configured = true;
    return CERR_SUCCESS;
}

STATUS cs_release_configuration(CARD_CLIENT_HANDLE h, CARD_SOCKET_HANDLE s) {
    const STATUS st = cs_client_socket(h, s);
    if (st != CERR_SUCCESS)
        return st;
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    S.configured = false;
    return CERR_SUCCESS;
}

STATUS cs_access_configuration_register(CARD_CLIENT_HANDLE h, CARD_SOCKET_HANDLE s, UINT8, UINT8,
                                        UINT8 *value) {
    if (!value)
        return CERR_BAD_ARGS;
    *value = 0;
    return cs_client_socket(h, s);
}

STATUS cs_system_power(CARD_CLIENT_HANDLE h, CARD_SOCKET_HANDLE s, UINT8) {
    return cs_client_socket(h, s);
}

struct Entry {
    const char *name;
    FARPROC fn;
};

template <class Fn> FARPROC as_proc(Fn fn) {
    return reinterpret_cast<FARPROC>(fn);
}

const std::vector<Entry> &cardserv_entries() {
    static const std::vector<Entry> list = {
        {"CardRegisterClient", as_proc(&cs_register_client)},
        {"CardDeregisterClient", as_proc(&cs_deregister_client)},
        {"CardGetFirstTuple", as_proc(&cs_get_first_tuple)},
        {"CardGetNextTuple", as_proc(&cs_get_first_tuple)},
        {"CardGetTupleData", as_proc(&cs_get_tuple_data)},
        {"CardGetParsedTuple", as_proc(&cs_get_parsed_tuple)},
        {"CardRequestExclusive", as_proc(&cs_client_socket)},
        {"CardReleaseExclusive", as_proc(&cs_client_socket)},
        {"CardRequestSocketMask", as_proc(&cs_socket_mask)},
        {"CardReleaseSocketMask", as_proc(&cs_client_socket)},
        {"CardGetEventMask", as_proc(&cs_get_event_mask)},
        {"CardSetEventMask", as_proc(&cs_set_event_mask)},
        {"CardResetFunction", as_proc(&cs_reset_function)},
        {"CardRequestWindow", as_proc(&cs_request_window)},
        {"CardReleaseWindow", as_proc(&cs_release_window)},
        {"CardModifyWindow", as_proc(&cs_modify_window)},
        {"CardMapWindow", as_proc(&cs_map_window)},
        {"CardGetStatus", as_proc(&cs_get_status)},
        {"CardRequestIRQ", as_proc(&cs_request_irq)},
        {"CardReleaseIRQ", as_proc(&cs_release_irq)},
        {"CardRequestConfiguration", as_proc(&cs_request_configuration)},
        {"CardReleaseConfiguration", as_proc(&cs_release_configuration)},
        {"CardAccessConfigurationRegister", as_proc(&cs_access_configuration_register)},
        {"CardSystemPower", as_proc(&cs_system_power)},
    };
    return list;
}

std::u16string read_text(HKEY key, const char16_t *name) {
    char16_t buf[260] = {};
    DWORD type = 0, size = sizeof buf - sizeof(char16_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    buf[std::min<std::size_t>(size / 2, 259)] = 0;
    return std::u16string(buf);
}

std::string cardserv_narrow(std::u16string_view s) {
    std::string r;
    for (char16_t c : s)
        r += c < 0x80 ? static_cast<char>(c) : '?';
    return r;
}

template <class Fn>
Fn cardserv_entry(HMODULE lib, const std::u16string &prefix, const char16_t *name) {
    const std::u16string full = prefix + u"_" + name;
    return reinterpret_cast<Fn>(GetProcAddressW(lib, full.c_str()));
}

// Loads the driver of the card's driver key and brings its device up.
void load_driver(const CardInfo &info) {
    const std::u16string key_path = u"Drivers\\PCMCIA\\" + info.pnp_id;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, 0, &key) != ERROR_SUCCESS) {
        std::fprintf(stderr, "cfcard: no driver key %s\n", cardserv_narrow(key_path).c_str());
        return;
    }
    const std::u16string dll = read_text(key, u"Dll");
    std::u16string prefix = read_text(key, u"Prefix");
    RegCloseKey(key);
    if (prefix.size() != 3)
        prefix = u"COM";
    HMODULE lib = dll.empty() ? nullptr : LoadLibraryW(dll.c_str());
    if (!lib) {
        std::fprintf(stderr, "cfcard: driver library \"%s\" cannot be loaded\n",
                     cardserv_narrow(dll).c_str());
        return;
    }
    StreamDriver d;
    d.Init = cardserv_entry<decltype(d.Init)>(lib, prefix, u"Init");
    d.Deinit = cardserv_entry<decltype(d.Deinit)>(lib, prefix, u"Deinit");
    d.Open = cardserv_entry<decltype(d.Open)>(lib, prefix, u"Open");
    d.Close = cardserv_entry<decltype(d.Close)>(lib, prefix, u"Close");
    d.Read = cardserv_entry<decltype(d.Read)>(lib, prefix, u"Read");
    d.Write = cardserv_entry<decltype(d.Write)>(lib, prefix, u"Write");
    d.Seek = cardserv_entry<decltype(d.Seek)>(lib, prefix, u"Seek");
    d.IOControl = cardserv_entry<decltype(d.IOControl)>(lib, prefix, u"IOControl");
    d.PowerUp = cardserv_entry<decltype(d.PowerUp)>(lib, prefix, u"PowerUp");
    d.PowerDown = cardserv_entry<decltype(d.PowerDown)>(lib, prefix, u"PowerDown");
    if (!d.Init) {
        std::fprintf(stderr, "cfcard: driver \"%s\" has no %s_Init\n", cardserv_narrow(dll).c_str(),
                     cardserv_narrow(prefix).c_str());
        return;
    }
    static constexpr BYTE kSocket[2] = {0, 0};
    const ExtraValue sckt{u"Sckt", {kSocket, 2}};
    for (DWORD n = 1; n <= 10; ++n) {
        const DWORD index = n % 10;
        HANDLE h = activate_device(prefix, index, d, {key_path, info.pnp_id}, &sckt, 1);
        if (h) {
            auto &S = cardserv_state();
            std::lock_guard lk(S.lock);
            S.device = h;
            S.device_name = prefix + char16_t(u'0' + index) + u":";
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            std::fprintf(stderr, "cfcard: the driver's device did not come up (%u)\n",
                         static_cast<unsigned>(GetLastError()));
            return;
        }
    }
    std::fprintf(stderr, "cfcard: no free device index\n");
}

} // namespace

void install_services() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (auto &e : cardserv_entries())
            register_library_entry(u"pcmcia.dll", e.name, 0, e.fn);
    });
}

void hide_service(const char *name, bool hidden) {
    install_services();
    for (auto &e : cardserv_entries())
        if (std::string_view(e.name) == name)
            register_library_entry(u"pcmcia.dll", e.name, 0, hidden ? nullptr : e.fn);
}

bool insert(const CardInfo &info, bool announce) {
    install_services();
    auto &S = cardserv_state();
    {
        std::lock_guard lk(S.lock);
        if (S.inserted)
            return false;
        S.inserted = true;
        S.announce = announce;
        S.info = info;
        S.uart.reset();
        S.uart.receiver = S.receiver;
        if (S.nand)
            S.nand->power_on(); // a card put back in starts with its chip powered
    }
    load_driver(info);
    return true;
}

bool remove() {
    auto &S = cardserv_state();
    HANDLE device;
    {
        std::lock_guard lk(S.lock);
        if (!S.inserted)
            return false;
        S.inserted = false;
        S.configured = false;
        for (auto &[base, w] : S.windows)
            w->mapped = false;
        device = S.device;
        S.device = nullptr;
        S.device_name.clear();
        kick_irq();
    }
    send_to_all(CE_CARD_REMOVAL);
    if (device)
        DeregisterDevice(device);
    return true;
}

bool inserted() {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    return S.inserted;
}

std::u16string device_name() {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    return S.device_name;
}

void send_event(UINT32 event) {
    send_to_all(event);
}

void set_receiver(std::shared_ptr<Receiver> receiver) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    S.receiver = receiver;
    S.uart.receiver = std::move(receiver);
    kick_irq();
}

void inject_line_error(BYTE lsr_bits, unsigned count) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    S.uart.inject(lsr_bits, count);
}

void feed(std::string_view bytes) {
    auto &S = cardserv_state();
    std::unique_lock lk(S.lock);
    S.uart.feed(bytes, cardserv_now_us());
    kick_irq();
    // The interrupt thread takes the new arrival times into its wait before the caller moves the
    // clock; a thread still running from the kick would let the clock pass it by under load. It
    // has taken them once it has settled past the kick and is back in its (timed) wait: between
    // the two it may be held up long enough for a clock moved meanwhile to pass the bytes by.
    const std::uint64_t kick = S.kicks;
    S.irq_waits.wait_for(lk, std::chrono::seconds(2),
                         [&] { return !S.irq || !S.inserted || S.irq_settled >= kick; });
    const HANDLE irq = S.irq && S.inserted ? S.irq_thread : nullptr;
    lk.unlock();
    if (irq)
        ce::wait_until_thread_waits(irq, 2000);
}

void set_nand(std::shared_ptr<NandChip> chip) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    S.nand = std::move(chip);
}

std::shared_ptr<NandChip> nand() {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    return S.nand;
}

void refuse_configuration(bool refuse) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    S.refuse_config = refuse;
}

#define CARD_GETTER(type, name, expr)                                                              \
    type name() {                                                                                  \
        auto &S = cardserv_state();                                                                \
        std::lock_guard lk(S.lock);                                                                \
        return expr;                                                                               \
    }
CARD_GETTER(std::vector<ControlWrite>, control_writes, S.uart.control_writes())
CARD_GETTER(BYTE, control_register, S.uart.control())
CARD_GETTER(UINT16, divisor, static_cast<UINT16>(S.uart.divisor()))
CARD_GETTER(BYTE, line_control, S.uart.lcr())
CARD_GETTER(BYTE, modem_control, S.uart.mcr())
CARD_GETTER(BYTE, interrupt_enable, S.uart.ier())
CARD_GETTER(unsigned, overruns, S.uart.overruns())
CARD_GETTER(std::string, sent, S.uart.sent())
CARD_GETTER(unsigned, largest_burst, S.uart.largest_burst())
CARD_GETTER(unsigned, interrupts, S.interrupts)
#undef CARD_GETTER

} // namespace ce::card

using namespace ce::card;

BOOL card_read_port(const BYTE *port, BYTE *value) {
    return card_read_port_buffer(port, value, 1);
}

BOOL card_write_port(BYTE *port, BYTE value) {
    return card_write_port_buffer(port, &value, 1);
}

BOOL card_read_port_buffer(const BYTE *port, BYTE *values, DWORD count) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    Window *w = nullptr;
    int reg = 0;
    if (!values)
        return FALSE;
    if (!S.inserted || !window_port(port, &w, &reg)) {
        std::fill_n(values, count, BYTE{0xFF});
        return FALSE;
    }
    if (reg == 7) {
        // The NAND data port: an idle, erased chip when the card carries none.
        if (S.nand)
            S.nand->read(values, count, cardserv_now_us());
        else
            std::fill_n(values, count, BYTE{0xFF});
        return TRUE;
    }
    for (DWORD i = 0; i < count; ++i) {
        const std::uint64_t us = cardserv_now_us();
        S.uart.sync(us);
        values[i] = S.uart.read(reg, us);
    }
    return TRUE;
}

BOOL card_write_port_buffer(BYTE *port, const BYTE *values, DWORD count) {
    auto &S = cardserv_state();
    std::lock_guard lk(S.lock);
    Window *w = nullptr;
    int reg = 0;
    if (!values || !S.inserted || !window_port(port, &w, &reg))
        return FALSE;
    if (reg == 7) {
        if (S.nand)
            S.nand->write(values, count, cardserv_now_us());
        return TRUE;
    }
    for (DWORD i = 0; i < count; ++i) {
        const std::uint64_t us = cardserv_now_us();
        if (reg == 6 && S.nand)
            S.nand->control(values[i]);
        S.uart.sync(us);
        S.uart.write(reg, values[i], us);
        kick_irq();
    }
    return TRUE;
}
