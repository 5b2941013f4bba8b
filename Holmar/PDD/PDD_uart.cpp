// The 16550-style UART in the card's register window.
//
// Every group of register accesses is guarded: the card may be pulled out at any time, and then
// its accesses fail. A failing access abandons the rest of its group; a failing line-status read
// stands for "transmitter empty".

#include "PDD/pdd_int.h"

#include <algorithm>

namespace {

// Index 2 is IIR when read and FCR when written, so FCR cannot be read back and `uart_block::fcr`
// keeps its value. Indexes 0 and 1 reach the divisor latch while LCR has DLAB set.
enum : int { kRegData = 0, kIer = 1, kIir = 2, kFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5 };

constexpr BYTE kLcrBreak = 0x40, kLcrDlab = 0x80;
constexpr BYTE kMcrDtr = 0x01, kMcrRts = 0x02;
constexpr BYTE kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04, kLsrFraming = 0x08,
               kLsrBreak = 0x10, kLsrThre = 0x20, kLsrTemt = 0x40;
// 0x0D enables the receive, line-status and modem-status interrupts; 0x0F adds bit 0x02,
// transmitter empty.
constexpr BYTE kIerNormal = 0x0D, kIerWithTx = 0x0F;

struct BaudRow {
    DWORD rate;
    WORD divisor;
};
// From 2400 up the divisor is 115200 / rate, such as 9600 -> 12. Slower rows can differ: 50 has
// 2307 where the division gives 2304.
constexpr BaudRow kBaudTable[] = {
    {50, 2307}, {75, 1538}, {110, 1049}, {135, 858}, {150, 769},  {300, 384},
    {600, 192}, {1200, 96}, {1800, 64},  {2000, 58}, {2400, 48},  {3600, 32},
    {4800, 24}, {7200, 16}, {9600, 12},  {12800, 9}, {14400, 8},  {19200, 6},
    {23040, 5}, {28800, 4}, {38400, 3},  {57600, 2}, {115200, 1},
};

// Holds a critical section for one scope. Where both locks are needed, `tx_lock` is taken before
// `reg_lock`; the opposite order could deadlock.
class UartLock {
public:
    explicit UartLock(CRITICAL_SECTION &cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~UartLock() { LeaveCriticalSection(&cs_); }
    UartLock(const UartLock &) = delete;
    UartLock &operator=(const UartLock &) = delete;

private:
    CRITICAL_SECTION &cs_;
};

// A guarded group of register accesses: after the first failure the rest are skipped.
class Regs {
public:
    explicit Regs(uart_block &u) : u_(u) {}
    bool ok() const { return ok_; }
    // After a failure the result is `fallback`, so a caller can pass the value that means "nothing
    // to do", such as 0x01 for IIR. A read-modify-write needs none: its write is skipped too.
    BYTE read(int r, BYTE fallback = 0) {
        BYTE v = fallback;
        if (ok_ && !card_read_port(u_.reg[r], &v)) {
            ok_ = false;
            v = fallback;
        }
        return v;
    }
    void write(int r, BYTE v) {
        if (ok_ && !card_write_port(u_.reg[r], v))
            ok_ = false;
    }

private:
    uart_block &u_;
    bool ok_ = true;
};

// Reads line status (0x20 when the card is gone), keeps its image and reports its errors.
BYTE read_lsr(uart_block &u, Regs &g) {
    // On a 16550 reading LSR clears its error and break bits, so they are gathered here for a
    // later `status` call; a read that bypassed this function would lose them.
    const BYTE lsr = g.ok() ? g.read(kLsr, kLsrThre) : kLsrThre;
    u.lsr = lsr;
    DWORD events = 0;
    if (lsr & kLsrOverrun) {
        ++u.overruns;
        u.errors |= CE_OVERRUN;
    }
    if (lsr & kLsrParity)
        u.errors |= CE_RXPARITY;
    if (lsr & kLsrFraming)
        u.errors |= CE_FRAME;
    if (lsr & (kLsrOverrun | kLsrParity | kLsrFraming))
        events |= EV_ERR;
    if (lsr & kLsrBreak)
        events |= EV_BREAK;
    // Callers hold `reg_lock` here, so `post` must not wait for another thread that needs it.
    if (events && u.post)
        u.post(u.dev, events);
    return lsr;
}

uart_block &U(void *ctx) {
    return *static_cast<uart_block *>(ctx);
}

// False only for a rate missing from the table. With the card gone the writes are skipped, yet
// `u.baud` takes the rate and the result is true.
bool set_baud(uart_block &u, DWORD rate) {
    const auto *row = std::find_if(std::begin(kBaudTable), std::end(kBaudTable),
                                   [&](const BaudRow &r) { return r.rate == rate; });
    if (row == std::end(kBaudTable))
        return false;
    UartLock lk(u.reg_lock);
    Regs g(u);
    const BYTE lcr = g.read(kLcr);
    // With DLAB set the next two writes go to the latch: for 50 baud, 2307 = 0x0903 gives 0x03,
    // then 0x09. The lock must span the group, or another thread's data or IER access would land
    // in the divisor.
    g.write(kLcr, lcr | kLcrDlab);
    g.write(kRegData, static_cast<BYTE>(row->divisor & 0xFF));
    g.write(kIer, static_cast<BYTE>(row->divisor >> 8));
    g.write(kLcr, lcr);
    u.baud = rate;
    return true;
}

// Changes line-control bits under the register lock: clear `mask`, set `bits`.
void change_lcr(uart_block &u, BYTE mask, BYTE bits) {
    UartLock lk(u.reg_lock);
    Regs g(u);
    const BYTE lcr = g.read(kLcr);
    g.write(kLcr, static_cast<BYTE>((lcr & ~mask) | bits));
}

bool set_byte_size(uart_block &u, BYTE size) {
    if (size < 5 || size > 8)
        return false;
    // LCR bits 0-1 hold the size less 5, so 8 data bits become 3.
    change_lcr(u, 0x03, static_cast<BYTE>(size - 5));
    return true;
}

bool set_parity(uart_block &u, BYTE parity) {
    // Indexed by the DCB parity codes: none, odd, even, mark, space. Even gives 3 << 3 = 0x18.
    static constexpr BYTE kBits[] = {0, 1, 3, 5, 7};
    if (parity > 4)
        return false;
    change_lcr(u, 0x38, static_cast<BYTE>(kBits[parity] << 3));
    return true;
}

bool set_stop_bits(uart_block &u, BYTE stop) {
    if (stop > 2)
        return false;
    // One bit serves both longer settings: the UART sends 1.5 stop bits with 5-bit characters and
    // 2 with longer ones.
    change_lcr(u, 0x04, stop == ONESTOPBIT ? 0 : 0x04);
    return true;
}

void change_mcr(void *ctx, BYTE mask, BYTE bits) {
    uart_block &u = U(ctx);
    UartLock lk(u.reg_lock);
    Regs g(u);
    const BYTE mcr = g.read(kMcr);
    g.write(kMcr, static_cast<BYTE>((mcr & ~mask) | bits));
}

// Turns IIR into interrupt kinds, 0 when nothing is pending. `u.iir` is kept because `tx` looks at
// its FIFO bits. On a 16550 this read also clears a pending transmitter-empty interrupt, so a
// returned `kIntrTx` must be acted on.
DWORD intr_kind(void *ctx) {
    uart_block &u = U(ctx);
    UartLock lk(u.reg_lock);
    Regs g(u);
    u.iir = g.read(kIir, 0x01);
    DWORD kind = 0;
    if (!(u.iir & 0x01)) {
        switch (u.iir & 0x0F) {
        case 0x00:
            kind = kIntrModem;
            break;
        case 0x02:
            kind = kIntrTx;
            break;
        case 0x04:
        case 0x0C:
        case 0x0E:
            kind = kIntrRx;
            break;
        case 0x06:
            kind = kIntrLine;
            break;
        default:
            break;
        }
    }
    if (u.tx_wanted) {
        u.tx_wanted = false;
        kind |= kIntrTx;
    }
    return kind;
}

// `*count` is the room in `buf` on entry and the bytes stored on return. The result is the
// overruns counted since the last call, including those met by other readers of line status.
DWORD rx(void *ctx, BYTE *buf, DWORD *count) {
    uart_block &u = U(ctx);
    const DWORD want = *count;
    DWORD n = 0;
    bool event_char = false;
    {
        UartLock lk(u.reg_lock);
        Regs g(u);
        while (n < want) {
            // Status comes before data: the parity bit belongs to the byte at the head of the
            // FIFO, and reading that byte moves on to the next.
            const BYTE lsr = read_lsr(u, g);
            if (!g.ok() || !(lsr & kLsrDataReady))
                break;
            BYTE b = g.read(kRegData);
            if (!g.ok())
                break;
            if (u.dcb.fDsrSensitivity || (b == 0 && u.dcb.fNull))
                continue; // DSR is never active; nulls may be discarded
            if (u.dcb.fErrorChar && u.dcb.fParity && (lsr & kLsrParity)) {
                buf[n++] = static_cast<BYTE>(u.dcb.ErrorChar);
                continue;
            }
            buf[n++] = b;
            event_char = event_char || b == static_cast<BYTE>(u.dcb.EvtChar);
        }
    }
    *count = n;
    // Posted once per call, however many event characters came, and after the lock is released.
    if (event_char && u.post)
        u.post(u.dev, EV_RXFLAG);
    UartLock lk(u.reg_lock);
    const DWORD overruns = u.overruns;
    u.overruns = 0;
    return overruns;
}

void tx(void *ctx, const BYTE *data, DWORD *count) {
    uart_block &u = U(ctx);
    if (!data || *count == 0) {
        UartLock lk(u.reg_lock);
        Regs g(u);
        g.write(kIer, kIerNormal);
        *count = 0;
        return;
    }
    // Wakes a thread waiting in `xmit_char`. That thread holds `tx_lock` during its wait, so
    // pulsing after taking the lock would come too late to wake it.
    PulseEvent(u.tx_event);
    bool cts_flow, dsr_flow;
    {
        UartLock lk(u.reg_lock);
        cts_flow = u.dcb.fOutxCtsFlow;
        dsr_flow = u.dcb.fOutxDsrFlow;
    }
    if (cts_flow || dsr_flow) {
        // Neither line is ever active: the output is held.
        UartLock lk(u.reg_lock);
        Regs g(u);
        if (cts_flow) {
            u.cts_hold = true;
            g.write(kIer, kIerNormal & ~0x02);
        } else {
            u.dsr_hold = true;
            g.write(kIer, kIerNormal);
        }
        *count = 0;
        return;
    }
    UartLock tl(u.tx_lock);
    UartLock lk(u.reg_lock);
    Regs g(u);
    DWORD sent = 0;
    const BYTE lsr = read_lsr(u, g);
    if (g.ok() && (lsr & kLsrThre)) {
        // An empty FIFO takes 16 bytes at once, a lone holding register one. With a FIFO and
        // `*count` 40, 16 bytes go out and `*count` becomes 16.
        const DWORD room = (u.iir & 0xC0) == 0xC0 || (u.fcr & 0x01) ? 16 : 1;
        const DWORD n = std::min(*count, room);
        for (; sent < n && g.ok(); ++sent)
            g.write(kRegData, data[sent]);
    }
    g.write(kIer, kIerWithTx);
    // A card that has gone takes everything: the bytes are lost with it, and the writer is not
    // left waiting for a transmitter that no longer exists.
    if (g.ok())
        *count = sent;
}

void modem_change(void *ctx) {
    uart_block &u = U(ctx);
    u.msr = 0; // no modem-status register on this card
    const bool released = (u.cts_hold && (u.msr & 0x10)) || (u.dsr_hold && (u.msr & 0x20));
    if (released) {
        u.cts_hold = u.dsr_hold = false;
        u.tx_wanted = true;
        UartLock lk(u.reg_lock);
        Regs g(u);
        g.write(kIer, kIerWithTx);
    }
}

// The read itself is the handling: it clears the line-status interrupt, and `read_lsr` records and
// posts what it found.
void line_change(void *ctx) {
    uart_block &u = U(ctx);
    UartLock lk(u.reg_lock);
    Regs g(u);
    read_lsr(u, g);
}

DWORD rx_hint(void *) {
    return 0;
}

BOOL ir_on(void *, DWORD) {
    return FALSE;
}

BOOL ir_off(void *) {
    return TRUE;
}

// Sends one byte outside the normal output; `tx_lock` keeps `tx` from refilling the transmitter
// meanwhile. A failed access or a 1000 ms timeout also ends the loop, and the write is then tried
// once.
BOOL xmit_char(void *ctx, BYTE c) {
    uart_block &u = U(ctx);
    UartLock tl(u.tx_lock);
    for (;;) {
        {
            UartLock lk(u.reg_lock);
            Regs g(u);
            const BYTE lsr = read_lsr(u, g);
            if (!g.ok() || (lsr & kLsrThre))
                break;
            // The wait below ends when `tx` pulses the event, so the transmitter interrupt is
            // enabled first. The inner scope gives up `reg_lock`, which `intr_kind` needs to
            // report that interrupt.
            g.write(kIer, kIerWithTx);
        }
        if (WaitForSingleObject(u.tx_event, 1000) == WAIT_TIMEOUT)
            break;
    }
    UartLock lk(u.reg_lock);
    Regs g(u);
    g.write(kRegData, c);
    return TRUE;
}

// Hands over the gathered CE_ errors and clears them, so each is reported once.
DWORD status(void *ctx, COMSTAT *stat) {
    uart_block &u = U(ctx);
    UartLock lk(u.reg_lock);
    const DWORD errors = u.errors;
    u.errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        stat->fCtsHold = u.cts_hold;
        stat->fDsrHold = u.dsr_hold;
    }
    return errors;
}

void reset(void *ctx) {
    uart_block &u = U(ctx);
    UartLock lk(u.reg_lock);
    Regs g(u);
    g.write(kIer, kIerNormal);
}

void modem_status(void *ctx, DWORD *out) {
    const BYTE msr = U(ctx).msr;
    if (out)
        *out = msr & 0xF0;
}

void props(void *ctx, COMMPROP *p) {
    if (p)
        *p = U(ctx).props;
}

// The reset bits 0x02 and 0x04 clear themselves in the UART, so they are added to the write and
// not to `u.fcr`.
void purge(void *ctx, DWORD flags) {
    uart_block &u = U(ctx);
    UartLock lk(u.reg_lock);
    Regs g(u);
    if (flags & PURGE_TXCLEAR)
        g.write(kFcr, u.fcr | 0x04);
    if (flags & PURGE_RXCLEAR)
        g.write(kFcr, u.fcr | 0x02);
}

// While the port is open, only settings that differ from the stored DCB are programmed. While it
// is closed the DCB is just stored, unchecked, and `uart_open` programs it.
BOOL set_dcb(void *ctx, const DCB *dcb) {
    uart_block &u = U(ctx);
    if (!dcb)
        return FALSE;
    if (u.open_count > 0) {
        if (dcb->BaudRate != u.dcb.BaudRate && !set_baud(u, dcb->BaudRate))
            return FALSE;
        if (dcb->ByteSize != u.dcb.ByteSize && !set_byte_size(u, dcb->ByteSize))
            return FALSE;
        if (dcb->Parity != u.dcb.Parity && !set_parity(u, dcb->Parity))
            return FALSE;
        if (dcb->StopBits != u.dcb.StopBits && !set_stop_bits(u, dcb->StopBits))
            return FALSE;
    }
    UartLock lk(u.reg_lock);
    // Stored last, so a refused DCB does not replace the old one.
    u.dcb = *dcb;
    return TRUE;
}

void set_timeouts(void *ctx, const COMMTIMEOUTS *t) {
    if (t)
        U(ctx).timeouts = *t;
}

BOOL ioctl(void *, DWORD, const BYTE *, DWORD, BYTE *, DWORD, DWORD *) {
    return FALSE;
}

void clear_dtr(void *ctx) {
    change_mcr(ctx, kMcrDtr, 0);
}
void set_dtr(void *ctx) {
    change_mcr(ctx, kMcrDtr, kMcrDtr);
}
void clear_rts(void *ctx) {
    change_mcr(ctx, kMcrRts, 0);
}
void set_rts(void *ctx) {
    change_mcr(ctx, kMcrRts, kMcrRts);
}
void clear_break(void *ctx) {
    change_lcr(U(ctx), kLcrBreak, 0);
}
void set_break(void *ctx) {
    change_lcr(U(ctx), kLcrBreak, kLcrBreak);
}

COMMPROP default_props() {
    COMMPROP p{};
    p.wPacketLength = 0xFFFF;
    p.wPacketVersion = 0xFFFF;
    p.dwServiceMask = 1;
    p.dwMaxTxQueue = 16;
    p.dwMaxRxQueue = 16;
    // This is the flag BAUD_115200, not a rate.
    p.dwMaxBaud = 0x20000;
    p.dwProvSubType = 1;
    p.dwProvCapabilities = 0x1FF;
    p.dwSettableParams = 0x7F;
    p.dwSettableBaud = 0x1007FFFB;
    p.wSettableData = 15;
    p.wSettableStopParity = 0x1F05;
    return p;
}

} // namespace

// Entries match `ser_hw_ops` by position: one added or moved here shifts those after it into the
// wrong slots.
const ser_hw_ops kUartOps = {
    nullptr,      nullptr,     nullptr, nullptr,     nullptr,      intr_kind, rx,      tx,
    modem_change, line_change, rx_hint, nullptr,     nullptr,      clear_dtr, set_dtr, clear_rts,
    set_rts,      ir_on,       ir_off,  clear_break, set_break,    xmit_char, status,  reset,
    modem_status, props,       purge,   set_dcb,     set_timeouts, ioctl,
};

// Each round reads line status and empties the receive FIFO until IIR reports nothing pending. The
// limit of 64 keeps an interrupt that never clears from hanging the caller.
void uart_clear_pending(uart_block &u) {
    UartLock lk(u.reg_lock);
    Regs g(u);
    for (int i = 0; i < 64 && g.ok(); ++i) {
        u.iir = g.read(kIir, 0x01);
        if (u.iir & 0x01)
            break;
        read_lsr(u, g);
        g.write(kFcr, u.fcr | 0x02);
    }
}

void uart_init(uart_block &u, BYTE *base, UINT32 stride, void (*post)(ser_dev *, DWORD),
               ser_dev *dev) {
    // With a stride of 2, register 5 lies at `base` + 10.
    for (int i = 0; i < 8; ++i)
        u.reg[i] = base + std::size_t{stride} * i;
    u.post = post;
    u.dev = dev;
    u.props = default_props();
    u.tx_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    u.open_count = 0;
    InitializeCriticalSection(&u.reg_lock);
    InitializeCriticalSection(&u.tx_lock);
    {
        Regs g(u);
        // 0x40 leaves DLAB clear, so the next write reaches IER. The line stays in break until
        // `uart_open` writes LCR.
        g.write(kLcr, kLcrBreak);
        g.write(kIer, 0);
    }
    uart_clear_pending(u);
}

// No other thread may still be inside a UART call, since the locks go first.
void uart_deinit(uart_block &u) {
    DeleteCriticalSection(&u.reg_lock);
    DeleteCriticalSection(&u.tx_lock);
    if (u.tx_event)
        CloseHandle(u.tx_event);
    u.tx_event = nullptr;
}

// Only the first open programs the card; later ones just raise the count.
void uart_open(uart_block &u, bool fifo) {
    if (u.open_count++ > 0)
        return;
    u.errors = 0;
    u.overruns = 0;
    u.cts_hold = u.dsr_hold = u.tx_wanted = false;
    {
        UartLock lk(u.reg_lock);
        Regs g(u);
        g.write(kIer, kIerNormal);
        g.write(kMcr, 0x08);
        g.write(kLcr, 0x03);
    }
    DCB dcb;
    {
        UartLock lk(u.reg_lock);
        dcb = u.dcb;
    }
    // 0 matches no table row, so if the stored rate is refused, `uart_power_on` leaves the divisor
    // alone.
    u.baud = 0;
    set_baud(u, dcb.BaudRate);
    set_byte_size(u, dcb.ByteSize);
    set_parity(u, dcb.Parity);
    set_stop_bits(u, dcb.StopBits);
    if (fifo) {
        UartLock lk(u.reg_lock);
        Regs g(u);
        // 0x87 enables the FIFOs and resets both; the kept value 0x81 omits the reset bits, so
        // writing it again discards nothing.
        g.write(kFcr, 0x87);
        u.fcr = 0x81;
    }
    uart_clear_pending(u);
    UartLock lk(u.reg_lock);
    Regs g(u);
    read_lsr(u, g);
}

void uart_close(uart_block &u) {
    if (u.open_count > 0)
        --u.open_count;
    UartLock lk(u.reg_lock);
    Regs g(u);
    const BYTE lcr = g.read(kLcr);
    g.write(kLcr, lcr | kLcrBreak);
    g.write(kIer, 0);
    g.write(kMcr, 0);
}

// TEMT, unlike THRE, also waits for the shift register. A disabled transmitter interrupt counts as
// idle, because `tx` turns it off when it has no data.
bool uart_tx_idle(uart_block &u) {
    UartLock lk(u.reg_lock);
    Regs g(u);
    const BYTE ier = g.read(kIer);
    const BYTE lsr = read_lsr(u, g);
    return !g.ok() || !(ier & 0x02) || (lsr & kLsrTemt);
}

// FCR and the divisor are not saved here: `uart_power_on` takes them from `u.fcr` and `u.baud`.
void uart_power_off(uart_block &u) {
    UartLock lk(u.reg_lock);
    Regs g(u);
    u.saved_ier = g.read(kIer);
    u.saved_lcr = g.read(kLcr);
    u.saved_mcr = g.read(kMcr);
}

void uart_power_on(uart_block &u) {
    const auto *row = std::find_if(std::begin(kBaudTable), std::end(kBaudTable),
                                   [&](const BaudRow &r) { return r.rate == u.baud; });
    UartLock lk(u.reg_lock);
    Regs g(u);
    g.write(kFcr, u.fcr);
    g.write(kIer, u.saved_ier);
    g.write(kMcr, u.saved_mcr);
    if (row != std::end(kBaudTable)) {
        g.write(kLcr, u.saved_lcr | kLcrDlab);
        g.write(kRegData, static_cast<BYTE>(row->divisor & 0xFF));
        g.write(kIer, static_cast<BYTE>(row->divisor >> 8));
    }
    // Also clears the DLAB bit set above, so that indexes 0 and 1 are data and IER again.
    g.write(kLcr, u.saved_lcr);
}
