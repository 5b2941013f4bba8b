// The device-independent half of the serial stream driver.

#include "MDD/mdd.h"
#include "PDD/pdd.h"
#include "holmar.h"

#include "ce/clock.h"
#include "ce/registry.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Implements the stream driver's entry points over a table of hardware operations. Received bytes
// go from ser_event_handler into a ring that COM_Read empties; a write is parked as one request
// that tx_pump feeds to the hardware, from the writer and from transmit interrupts. Each open has
// its own wait mask and pending events, while flags, ring, timeouts and DCB belong to the device.
// Where both are needed, open_lock is taken before an open's wait_lock. COM_Init must succeed
// before COM_Open, and COM_Close drains an open's calls before freeing it.
constexpr DWORD kErrHandle = ERROR_INVALID_HANDLE;        // 6
constexpr DWORD kErrAccess = ERROR_NOT_ENOUGH_MEMORY + 4; // 12: invalid access
constexpr DWORD kErrParam = ERROR_INVALID_PARAMETER;      // 87
constexpr DWORD kErrOpenFailed = 110;                     // the hardware refused to open
constexpr DWORD kGenericRead = 0x80000000, kGenericWrite = 0x40000000;
constexpr DWORD kMinRing = 2048;

bool has_rw(const ser_open *o) {
    return (o->access & (kGenericRead | kGenericWrite)) != 0;
}

DWORD fail_dword(DWORD error) {
    SetLastError(error);
    return 0xFFFFFFFF;
}

BOOL serial_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Holds an open's count of calls under way, so that close and process exit can wait for them.
class InUse {
public:
    // The open must outlive this object. Objects are declared before the read or write lock is
    // taken, so a call still queued for that lock is counted too.
    explicit InUse(ser_open *o) : o_(o) { ++o_->in_use; }
    ~InUse() { --o_->in_use; }
    InUse(const InUse &) = delete;
    InUse &operator=(const InUse &) = delete;

private:
    ser_open *o_;
};

class Lock {
public:
    explicit Lock(CRITICAL_SECTION &cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~Lock() { LeaveCriticalSection(&cs_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    CRITICAL_SECTION &cs_;
};

DWORD ring_used(const ser_dev *d) {
    // Equal indexes mean an empty ring. With a size of 2048, read at 2000 and write at 100, the
    // second form gives 100 + 2048 - 2000 = 148 bytes.
    const DWORD r = d->ring_read, w = d->ring_write;
    return w >= r ? w - r : w + d->ring_size - r;
}

bool ring_three_quarters(const ser_dev *d) {
    // Multiplied out in 64 bits to avoid both rounding and overflow; a ring of 2048 passes from
    // 1537 bytes on.
    return 4ull * ring_used(d) > 3ull * d->ring_size;
}

DCB dcb_of(ser_dev *d) {
    Lock lk(d->dcb_lock);
    return d->dcb;
}

const ser_hw_ops &ops(const ser_dev *d) {
    return *d->hw.ops;
}

void set_flag(ser_dev *d, DWORD bits) {
    d->flags.fetch_or(bits);
}
void clear_flag(ser_dev *d, DWORD bits) {
    d->flags.fetch_and(~bits);
}
bool flag(const ser_dev *d, DWORD bit) {
    return (d->flags.load() & bit) != 0;
}

void free_open(ser_open *o) {
    // The event may be missing when COM_Open failed to create it, but wait_lock must already be
    // initialised.
    if (o->wake)
        CloseHandle(o->wake);
    DeleteCriticalSection(&o->wait_lock);
    delete o;
}

// Wakes every call under way on an open (its wait ends with mask 0, its read or write ends).
void wake_calls(ser_open *o) {
    // Set before the events are signalled, so that a woken call finds it. Nothing here clears it
    // again, so later waits on this open end as well.
    o->closing = true;
    {
        Lock lk(o->wait_lock);
        o->wait_mask = 0;
        o->abort = true;
        SetEvent(o->wake);
    }
    // The two events are shared by the whole device, so an open that can have no COM_Read or
    // COM_Write under way leaves them alone.
    if (has_rw(o)) {
        SetEvent(o->dev->rx_event);
        SetEvent(o->dev->tx_event);
    }
}

// Wakes an open's calls until none is left under way (at most 20 rounds of 100 ms).
void drain_calls(ser_open *o) {
    // Repeated because the events are auto-reset: one signal releases a single waiter, and a call
    // may reach its wait only after an earlier signal was used up. The rounds add up to about two
    // seconds.
    for (int i = 0; i < 20 && o->in_use.load() > 0; ++i) {
        wake_calls(o);
        Sleep(100);
    }
}

void recompute_union(ser_dev *d) {
    // The caller holds open_lock, which keeps the list still. The result lets ser_post_event turn
    // away events that no open waits for without walking the list.
    DWORD u = 0;
    for (ser_open *o = d->opens; o; o = o->next) {
        Lock lk(o->wait_lock);
        u |= o->wait_mask;
    }
    d->wait_union = u;
}

// Applies a DCB: the hardware takes it first; with line handling the DTR and RTS lines follow it.
BOOL apply_dcb(ser_dev *d, const DCB &dcb, bool lines) {
    // A refusal by the hardware leaves the stored DCB as it was, so dcb_of keeps giving the
    // settings in force.
    if (!ops(d).set_dcb(d->hw_ctx, &dcb))
        return FALSE;
    {
        Lock lk(d->dcb_lock);
        d->dcb = dcb;
    }
    if (lines) {
        if (dcb.fDtrControl == DTR_CONTROL_DISABLE)
            ops(d).clear_dtr(d->hw_ctx);
        else if (dcb.fDtrControl == DTR_CONTROL_ENABLE)
            ops(d).set_dtr(d->hw_ctx);
        else if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) {
            if (!flag(d, kFlowDtrDropped) && ring_three_quarters(d)) {
                ops(d).clear_dtr(d->hw_ctx);
                set_flag(d, kFlowDtrDropped);
            } else {
                clear_flag(d, kFlowDtrDropped);
                ops(d).set_dtr(d->hw_ctx);
            }
        }
        if (dcb.fRtsControl == RTS_CONTROL_DISABLE)
            ops(d).clear_rts(d->hw_ctx);
        else if (dcb.fRtsControl == RTS_CONTROL_ENABLE)
            ops(d).set_rts(d->hw_ctx);
        else if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
            // RTS stays low only if flow control had dropped it and the ring is still over three
            // quarters full. In other cases it rises, and the receive interrupt lowers it again if
            // the ring is too full.
            if (!(flag(d, kFlowRtsDropped) && ring_three_quarters(d))) {
                clear_flag(d, kFlowRtsDropped);
                ops(d).set_rts(d->hw_ctx);
            }
        }
    }
    // Either direction turns the flag on, and with it ser_event_handler takes XON and XOFF out of
    // the received data.
    if (dcb.fOutX || dcb.fInX)
        set_flag(d, kFlowSoft);
    else
        clear_flag(d, kFlowSoft);
    return TRUE;
}

// The settings of each first open: 9600 baud, 8 data bits, no parity, one stop bit. Fields not
// named are zero, so software flow control starts off.
DCB default_dcb() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 512;
    dcb.XoffLim = 128;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0x0D;
    dcb.EofChar = 0x0D;
    dcb.EvtChar = 0x0D;
    return dcb;
}

// After a read step: an owed XON is sent, and dropped hardware lines rise again below half.
void read_flow(ser_dev *d) {
    const DCB dcb = dcb_of(d);
    // With XoffLim 128 and a ring of 2048, the handler sends XOFF once 1920 bytes are in the ring,
    // and the XON follows when a read brings it below 1920. XonLim plays no part.
    if (dcb.fInX && flag(d, kFlowXoffSent) && d->ring_size - ring_used(d) > DWORD{dcb.XoffLim}) {
        // The hold on our own output is lifted under the same condition under which the handler
        // set it together with the XOFF.
        clear_flag(d, kFlowXoffSent | (dcb.fTXContinueOnXoff ? 0 : kFlowHeld));
        ops(d).xmit_char(d->hw_ctx, static_cast<BYTE>(dcb.XonChar));
    }
    // The lines fall above three quarters and rise below half, 1536 and 1024 bytes for a ring of
    // 2048, so they do not flicker around one level.
    if (2ull * ring_used(d) < d->ring_size) {
        if (flag(d, kFlowRtsDropped) && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
            clear_flag(d, kFlowRtsDropped);
            ops(d).set_rts(d->hw_ctx);
        }
        if (flag(d, kFlowDtrDropped) && dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) {
            clear_flag(d, kFlowDtrDropped);
            ops(d).set_dtr(d->hw_ctx);
        }
    }
}

void tx_pump(ser_dev *d) {
    // The writer and the interrupt handler both come here; the lock keeps them from sending the
    // same bytes twice.
    Lock lk(d->txreq_lock);
    if (d->open_count == 0) {
        d->txreq = {};
        return;
    }
    auto &rq = d->txreq;
    if (rq.data && rq.done < rq.length) {
        if (dcb_of(d).fRtsControl == RTS_CONTROL_TOGGLE)
            ops(d).set_rts(d->hw_ctx);
        // While output is held nothing is offered and the request stays as it is, to go on at a
        // later pump. Otherwise n goes in as the bytes offered and comes back as the bytes taken.
        DWORD n = flag(d, kFlowHeld) ? 0 : rq.length - rq.done;
        if (n)
            ops(d).tx(d->hw_ctx, rq.data + rq.done, &n);
        rq.done += n;
        d->transmitted += n;
    } else {
        // Completion is seen one pump late: the call that hands over the last byte only advances
        // done, and the next one finds nothing left, clears the request and signals the writer. A
        // null data pointer is the writer's sign that the request is finished.
        DWORD none = 0;
        ops(d).tx(d->hw_ctx, nullptr, &none);
        rq = {};
        SetEvent(d->tx_event);
    }
}

DWORD ring_free_room(const ser_dev *d) {
    // Gives the free run from the write index on, without wrapping, and keeps one byte unused so
    // that a full ring never looks empty. For a size of 2048: read 0, write 0 gives 2047; read
    // 100, write 50 gives 49; read 100, write 2000 gives 48, with the rest available after the
    // wrap.
    const DWORD r = d->ring_read, w = d->ring_write;
    if (w < r)
        return r - w - 1;
    return d->ring_size - w - (r == 0 ? 1 : 0);
}

void purge_rx(ser_dev *d) {
    {
        Lock lk(d->ring_lock);
        d->ring_read = 0;
        d->ring_write = 0;
        std::memset(d->ring, 0, d->ring_size);
    }
}

BOOL want_out(BYTE *out, DWORD out_size, DWORD size) {
    if (!out || out_size < size)
        return serial_fail(kErrParam);
    return TRUE;
}

BOOL want_in(const BYTE *in, DWORD in_size, DWORD size) {
    if (!in || in_size < size)
        return serial_fail(kErrParam);
    return TRUE;
}

template <class T> T load(const BYTE *in) {
    // Copied instead of cast, since the caller's buffer need not be aligned for T.
    T v;
    std::memcpy(&v, in, sizeof v);
    return v;
}

template <class T> void store(BYTE *out, const T &v, DWORD *returned) {
    std::memcpy(out, &v, sizeof v);
    if (returned)
        *returned = sizeof v;
}

// The six codes that an open without read or write access may send.
bool any_access(DWORD code) {
    return code == IOCTL_SERIAL_GET_WAIT_MASK || code == IOCTL_SERIAL_SET_WAIT_MASK ||
           code == IOCTL_SERIAL_WAIT_ON_MASK || code == IOCTL_SERIAL_GET_MODEMSTATUS ||
           code == IOCTL_SERIAL_GET_PROPERTIES || code == IOCTL_SERIAL_GET_TIMEOUTS;
}

BOOL serial_code(ser_open *o, DWORD code, BYTE *in, DWORD in_size, BYTE *out, DWORD out_size,
                 DWORD *returned) {
    ser_dev *d = o->dev;
    void *hw = d->hw_ctx;
    switch (code) {
    case IOCTL_SERIAL_SET_BREAK_ON:
        ops(d).set_break(hw);
        return TRUE;
    case IOCTL_SERIAL_SET_BREAK_OFF:
        ops(d).clear_break(hw);
        return TRUE;
    case IOCTL_SERIAL_SET_DTR:
    case IOCTL_SERIAL_CLR_DTR:
        // Under handshake the line belongs to the driver's own flow control, and a manual change
        // would contradict the dropped flags.
        if (dcb_of(d).fDtrControl == DTR_CONTROL_HANDSHAKE)
            return serial_fail(kErrParam);
        (code == IOCTL_SERIAL_SET_DTR ? ops(d).set_dtr : ops(d).clear_dtr)(hw);
        return TRUE;
    case IOCTL_SERIAL_SET_RTS:
    case IOCTL_SERIAL_CLR_RTS:
        if (dcb_of(d).fRtsControl == RTS_CONTROL_HANDSHAKE)
            return serial_fail(kErrParam);
        (code == IOCTL_SERIAL_SET_RTS ? ops(d).set_rts : ops(d).clear_rts)(hw);
        return TRUE;
    case IOCTL_SERIAL_SET_XOFF:
        // Only flags change here; no character is sent. If fInX is on and the ring has room, the
        // next read_flow sees the XOFF flag, sends an XON and ends the hold.
        if (flag(d, kFlowSoft))
            set_flag(d, kFlowHeld | kFlowXoffSent);
        return TRUE;
    case IOCTL_SERIAL_SET_XON:
        // Output is not restarted at once: a blocked write goes on when its 100 ms slice runs out
        // and it calls tx_pump again.
        if (flag(d, kFlowSoft))
            clear_flag(d, kFlowHeld | kFlowXoffSent);
        return TRUE;
    case IOCTL_SERIAL_GET_WAIT_MASK: {
        if (!want_out(out, out_size, 4))
            return FALSE;
        Lock lk(o->wait_lock);
        store(out, o->wait_mask, returned);
        return TRUE;
    }
    case IOCTL_SERIAL_SET_WAIT_MASK: {
        if (!want_in(in, in_size, 4))
            return FALSE;
        const DWORD mask = load<DWORD>(in);
        {
            // wait_lock is released before open_lock is taken below. Holding both in this order
            // could deadlock with ser_post_event, which takes them the other way round.
            Lock lk(o->wait_lock);
            // A waiter of the old mask returns with mask 0.
            o->abort = true;
            o->wait_mask = mask;
            SetEvent(o->wake);
        }
        Lock lk(d->open_lock);
        recompute_union(d);
        return TRUE;
    }
    case IOCTL_SERIAL_WAIT_ON_MASK: {
        if (!want_out(out, out_size, 4))
            return FALSE;
        DWORD mask = 0;
        // The mask is stored even when the wait fails, and is then 0.
        const BOOL ok = ser_wait_comm_event(o, &mask);
        store(out, mask, returned);
        return ok;
    }
    case IOCTL_SERIAL_GET_COMMSTATUS: {
        if (!want_out(out, out_size, sizeof(SERIAL_DEV_STATUS)))
            return FALSE;
        SERIAL_DEV_STATUS st{};
        // The hardware fills in the structure first; the queue counts and XOFF states the driver
        // keeps itself then replace its values.
        st.Errors = ops(d).status(hw, &st.ComStat);
        st.ComStat.cbInQue = ring_used(d);
        st.ComStat.cbOutQue = d->tx_queued.load();
        st.ComStat.fXoffHold = flag(d, kFlowHeld);
        st.ComStat.fXoffSent = flag(d, kFlowXoffSent);
        store(out, st, returned);
        return TRUE;
    }
    case IOCTL_SERIAL_GET_MODEMSTATUS: {
        if (!want_out(out, out_size, 4))
            return FALSE;
        DWORD st = 0;
        ops(d).modem_status(hw, &st);
        store(out, st, returned);
        return TRUE;
    }
    case IOCTL_SERIAL_GET_PROPERTIES: {
        if (!want_out(out, out_size, sizeof(COMMPROP)))
            return FALSE;
        COMMPROP p{};
        ops(d).props(hw, &p);
        store(out, p, returned);
        return TRUE;
    }
    case IOCTL_SERIAL_SET_TIMEOUTS: {
        if (!want_in(in, in_size, sizeof(COMMTIMEOUTS)))
            return FALSE;
        // A read or write under way has already worked out its limits, so new values count from
        // the next call on.
        d->timeouts = load<COMMTIMEOUTS>(in);
        ops(d).set_timeouts(hw, &d->timeouts);
        return TRUE;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS:
        if (!want_out(out, out_size, sizeof(COMMTIMEOUTS)))
            return FALSE;
        store(out, d->timeouts, returned);
        return TRUE;
    case IOCTL_SERIAL_PURGE: {
        if (!want_in(in, in_size, 4))
            return FALSE;
        const DWORD f = load<DWORD>(in);
        // The hardware is purged before the ring, so bytes it still held do not land in a ring
        // just emptied.
        ops(d).purge(hw, f);
        if (f & PURGE_RXCLEAR) {
            purge_rx(d);
            // An emptied ring may owe the sender an XON or a raised line, and with no data left no
            // read step may come to do it.
            read_flow(d);
        }
        if (f & PURGE_RXABORT) {
            // The flag is set before the event, so that the woken read finds the reason and ends.
            set_flag(d, kFlowRxAbort);
            SetEvent(d->rx_event);
        }
        if (f & PURGE_TXABORT) {
            set_flag(d, kFlowTxAbort);
            SetEvent(d->tx_event);
        }
        return TRUE;
    }
    case IOCTL_SERIAL_SET_QUEUE_SIZE:
        // Only the buffer is checked; the ring keeps the size chosen in COM_Init.
        return want_in(in, in_size, 8);
    case IOCTL_SERIAL_IMMEDIATE_CHAR:
        if (!want_in(in, in_size, 1))
            return FALSE;
        ops(d).xmit_char(hw, in[0]);
        return TRUE;
    case IOCTL_SERIAL_GET_DCB:
        if (!want_out(out, out_size, sizeof(DCB)))
            return FALSE;
        store(out, dcb_of(d), returned);
        return TRUE;
    case IOCTL_SERIAL_SET_DCB: {
        if (!want_in(in, in_size, sizeof(DCB)))
            return FALSE;
        const DCB dcb = load<DCB>(in);
        if (!apply_dcb(d, dcb, true))
            return serial_fail(kErrParam);
        return TRUE;
    }
    case IOCTL_SERIAL_ENABLE_IR:
        if (!ops(d).ir_on(hw, dcb_of(d).BaudRate))
            return serial_fail(kErrParam);
        return TRUE;
    case IOCTL_SERIAL_DISABLE_IR:
        if (!ops(d).ir_off(hw))
            return serial_fail(kErrParam);
        return TRUE;
    default:
        // Codes unknown here go to the hardware layer, and its failure is reported as error 87
        // whatever it set itself.
        if (!ops(d).ioctl(hw, code, in, in_size, out, out_size, returned))
            return serial_fail(kErrParam);
        return TRUE;
    }
}

} // namespace

ser_dev *COM_Init(const WCHAR *key) {
    mdd_create_nand_mutex();
    auto *d = new (std::nothrow) ser_dev;
    if (!d)
        return nullptr;
    // Read interval 250 ms, 10 ms per byte and 100 ms on top, so a read of 50 bytes may wait 600
    // ms in all. Both write values are 0, which mdd_write takes as no limit.
    d->timeouts = {250, 10, 100, 0, 0};
    d->intr_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    d->ended_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    d->rx_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    d->tx_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!d->intr_event || !d->ended_event || !d->rx_event || !d->tx_event) {
        // The critical sections do not exist yet, so COM_Deinit, which deletes them, cannot be
        // used for this failure; later ones do go through it.
        for (HANDLE h : {d->intr_event, d->ended_event, d->rx_event, d->tx_event})
            if (h)
                CloseHandle(h);
        delete d;
        return nullptr;
    }
    for (CRITICAL_SECTION *cs :
         {&d->tx_lock, &d->rx_lock, &d->open_lock, &d->ring_lock, &d->txreq_lock, &d->dcb_lock})
        InitializeCriticalSection(cs);

    // "DeviceArrayIndex" and "Priority256" are in the driver key that the active key names.
    bool indexed = false;
    HKEY active = nullptr;
    if (key && RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, 0, &active) == ERROR_SUCCESS) {
        WCHAR driver_key[300] = {};
        DWORD type = 0, size = sizeof driver_key - sizeof(WCHAR);
        if (RegQueryValueExW(active, u"Key", nullptr, &type, reinterpret_cast<BYTE *>(driver_key),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            // The size comes back in bytes, and stored text need not end in a zero. A returned
            // size of 598 gives index 299, the last element, which the query was not allowed to
            // fill.
            driver_key[std::min<DWORD>(size / 2, 299)] = 0;
            HKEY dk = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, driver_key, 0, 0, &dk) == ERROR_SUCCESS) {
                DWORD v = 0;
                // The query overwrites size with the length it found, so it is set again before
                // each value.
                size = sizeof v;
                // Only the presence of the value as a DWORD counts; the number itself is not used.
                indexed = RegQueryValueExW(dk, u"DeviceArrayIndex", nullptr, &type,
                                           reinterpret_cast<BYTE *>(&v), &size) == ERROR_SUCCESS &&
                          type == REG_DWORD && size == 4;
                size = sizeof v;
                if (RegQueryValueExW(dk, u"Priority256", nullptr, &type,
                                     reinterpret_cast<BYTE *>(&v), &size) == ERROR_SUCCESS &&
                    type == REG_DWORD && size == 4)
                    d->priority = v;
                RegCloseKey(dk);
            }
        }
        RegCloseKey(active);
    }
    if (!indexed) {
        print_message("COM_Init: no DeviceArrayIndex in the driver key");
        COM_Deinit(d);
        return nullptr;
    }
    d->hw.ops = pdd_ops();
    d->hw_ctx = ops(d).init(key, d, &d->hw);
    if (!d->hw_ctx) {
        COM_Deinit(d);
        return nullptr;
    }
    // Twice the hardware's hint but at least 2048: a hint of 512 gives 2048, one of 4096 gives
    // 8192.
    d->ring_size = std::max(2 * ops(d).rx_hint(d->hw_ctx), kMinRing);
    d->ring = new (std::nothrow) BYTE[d->ring_size]();
    if (!d->ring) {
        COM_Deinit(d);
        return nullptr;
    }
    ops(d).post_init(d->hw_ctx);
    return d;
}

BOOL COM_Deinit(ser_dev *d) {
    if (!d)
        return serial_fail(kErrHandle);
    for (;;) {
        // The head is read under the lock but closed outside it, because COM_Close may send
        // packets and sleep while it drains. Each round removes one open, so the loop ends.
        ser_open *o;
        {
            Lock lk(d->open_lock);
            o = d->opens;
        }
        if (!o)
            break;
        if (!COM_Close(o)) {
            // Not counted as open (a failed first open): unlink it all the same.
            Lock lk(d->open_lock);
            d->opens = o->next;
            free_open(o);
        }
    }
    for (HANDLE h : {d->intr_event, d->ended_event, d->rx_event, d->tx_event})
        if (h)
            CloseHandle(h);
    if (d->hw_ctx)
        ops(d).deinit(d->hw_ctx);
    for (CRITICAL_SECTION *cs :
         {&d->tx_lock, &d->rx_lock, &d->open_lock, &d->ring_lock, &d->txreq_lock, &d->dcb_lock})
        DeleteCriticalSection(cs);
    delete[] d->ring;
    delete d;
    mdd_close_nand_mutex();
    return TRUE;
}

ser_open *COM_Open(ser_dev *d, DWORD access, DWORD share) {
    if (!d) {
        print_message("Open attempted on uninited device!\n");
        SetLastError(kErrHandle);
        return nullptr;
    }
    const bool rw = (access & (kGenericRead | kGenericWrite)) != 0;
    auto *o = new (std::nothrow) ser_open;
    if (!o) {
        print_message("Error allocating memory for theOpenHead, COM_Open failed\n");
        return nullptr;
    }
    o->dev = d;
    o->access = access;
    o->share = share;
    InitializeCriticalSection(&o->wait_lock);
    o->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!o->wake) {
        free_open(o);
        print_message("Error allocating memory for theOpenHead, COM_Open failed\n");
        return nullptr;
    }
    // Held until the function returns, so a second open cannot see a count of 0 while the first is
    // still starting the hardware.
    Lock lk(d->open_lock);
    // The exclusive owner is checked and taken under the same lock, so that two opens asking for
    // read access at once cannot both get it.
    if (rw && d->owner) {
        print_message("Invalid access trying to open device.\n");
        free_open(o);
        // Set last, since logging and closing the event can change the thread's last error.
        SetLastError(kErrAccess);
        return nullptr;
    }
    // The port is already running, so a further open leaves its counters, settings and buffered
    // data untouched.
    if (d->open_count > 0) {
        if (rw)
            d->owner = o;
        o->next = d->opens;
        d->opens = o;
        ++d->open_count;
        return o;
    }
    d->tx_queued = 0;
    d->dropped = 0;
    d->overruns = 0;
    d->received = 0;
    d->transmitted = 0;
    clear_flag(d, kFlowHeld | kFlowXoffSent | kFlowDtrDropped | kFlowRtsDropped);
    // Each first open starts from the default DCB, without moving DTR or RTS through this call.
    // The timeouts are kept from the previous session and only handed to the hardware again.
    apply_dcb(d, default_dcb(), false);
    ops(d).set_timeouts(d->hw_ctx, &d->timeouts);
    if (!ops(d).open(d->hw_ctx)) {
        print_message("HWOpen call failed\n");
        print_message("In OpenFail goto handler\n");
        free_open(o);
        SetLastError(kErrOpenFailed);
        return nullptr;
    }
    ops(d).purge(d->hw_ctx, PURGE_RXCLEAR);
    purge_rx(d);
    if (rw)
        d->owner = o;
    o->next = d->opens;
    d->opens = o;
    ++d->open_count;
    return o;
}

BOOL COM_Close(ser_open *o) {
    if (!o || !o->dev) {
        print_message("No serial head in COM_Close\n");
        return serial_fail(kErrHandle);
    }
    ser_dev *d = o->dev;
    bool last;
    {
        Lock lk(d->open_lock);
        if (d->open_count == 0) {
            print_message("Close of non-open serial port\n");
            return serial_fail(kErrHandle);
        }
        last = d->open_count == 1;
    }
    // The receiver is switched off while the port still counts as open: a closed port's
    // transmitter takes nothing.
    if (last && !(pdd_ctl_shadow(d->hw_ctx) & kCtlReceiverOff))
        mdd_send_receiver_off(o);
    {
        Lock lk(d->open_lock);
        // Counted down before the drain, because blocked reads, writes and event waits test this
        // count when they are woken.
        --d->open_count;
    }
    drain_calls(o);
    if (last) {
        ops(d).close(d->hw_ctx);
        // A read or write still waiting sees the closed device.
        SetEvent(d->rx_event);
        SetEvent(d->tx_event);
    }
    Lock lk(d->open_lock);
    if (d->owner == o)
        d->owner = nullptr;
    // Walking the links instead of the nodes removes the head in the same way as any other open.
    for (ser_open **p = &d->opens; *p; p = &(*p)->next)
        if (*p == o) {
            *p = o->next;
            break;
        }
    // Done after the unlinking, so events that only this open waited for are turned away early
    // again.
    recompute_union(d);
    free_open(o);
    return TRUE;
}

DWORD COM_Read(ser_open *o, void *buffer, DWORD count) {
    if (!o || !o->dev || o->dev->open_count == 0)
        return fail_dword(kErrHandle);
    ser_dev *d = o->dev;
    if (!(o->access & kGenericRead))
        return fail_dword(kErrAccess);
    if (!buffer && count)
        return fail_dword(kErrParam);
    InUse hold(o);
    // One read at a time: the timeouts and the order of the bytes both rely on a single consumer
    // of the ring.
    Lock rx(d->rx_lock);
    auto *out = static_cast<BYTE *>(buffer);
    const COMMTIMEOUTS t = d->timeouts;
    // Computed in 64 bits: a total of 0xFFFFFFFF or more waits without limit.
    const std::uint64_t total64 =
        t.ReadTotalTimeoutMultiplier == MAXDWORD
            ? t.ReadTotalTimeoutConstant
            : std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
    const bool total_forever = total64 >= MAXDWORD;
    const std::uint64_t total = total_forever ? 0 : total64;
    // In this mode the read returns with whatever is there once it has something, and waits for
    // the first byte only, up to the constant.
    const bool one_byte_mode =
        t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD;
    DWORD got = 0;
    std::uint64_t elapsed = 0;
    // Cleared once as the read starts, not before every wait: a purge that lands between two
    // waits still ends this read.
    clear_flag(d, kFlowRxAbort);
    while (got < count) {
        const DWORD avail = ring_used(d);
        if (avail) {
            // Taken so that a purge or the handler cannot move the indexes between choosing the
            // run and copying it.
            Lock lk(d->ring_lock);
            const DWORD r = d->ring_read;
            const DWORD w = d->ring_write;
            // A wrapped ring takes two rounds: with size 2048, read at 2000 and write at 100, the
            // first copies 48 bytes and the second 100.
            const DWORD contiguous = w >= r ? w - r : d->ring_size - r;
            const DWORD n = std::min(contiguous, count - got);
            std::memcpy(out + got, d->ring + r, n);
            got += n;
            d->ring_read = (r + n) % d->ring_size;
        } else {
            // Interval MAXDWORD with a total of 0 is the polling mode: take what is buffered and
            // return without waiting.
            if (t.ReadIntervalTimeout == MAXDWORD && total == 0 && !total_forever)
                break;
            if (one_byte_mode && got > 0)
                break;
            DWORD wait;
            if (total == 0 && t.ReadIntervalTimeout == 0)
                wait = INFINITE;
            else if (total == 0 || total_forever) {
                // The interval limits the gap between bytes, so it does not run until the first
                // one has arrived.
                wait = (got == 0 || t.ReadIntervalTimeout == MAXDWORD) ? INFINITE
                                                                       : t.ReadIntervalTimeout;
            } else {
                if (elapsed >= total)
                    break;
                // With a total of 600 ms and an interval of 250, the first wait may last 600.
                // After 450 ms and some data, the next is cut to 150, the smaller of the two.
                std::uint64_t rest = total - elapsed;
                if (got > 0 && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD)
                    rest = std::min<std::uint64_t>(rest, t.ReadIntervalTimeout);
                wait = static_cast<DWORD>(rest);
            }
            const DWORD start = GetTickCount();
            const DWORD rc = WaitForSingleObject(d->rx_event, wait);
            // The unsigned difference stays right when the tick count wraps. Only time spent
            // waiting is added, not time spent copying.
            elapsed += static_cast<DWORD>(GetTickCount() - start);
            if (d->open_count == 0 || o->closing) {
                // Bytes already copied are still returned with the error set; 0xFFFFFFFF is kept
                // for a read that got nothing.
                SetLastError(kErrHandle);
                if (got == 0)
                    return 0xFFFFFFFF;
                break;
            }
            if (rc == WAIT_TIMEOUT || flag(d, kFlowRxAbort))
                break;
        }
        read_flow(d);
    }
    // Needed besides the call in the loop, because a break skips that one.
    read_flow(d);
    return got;
}

DWORD COM_Write(ser_open *o, const void *data, DWORD count) {
    if (!o || !o->dev || o->dev->open_count == 0)
        return fail_dword(kErrHandle);
    if (!(o->access & kGenericWrite))
        return fail_dword(kErrAccess);
    if (!data && count)
        return fail_dword(kErrParam);
    return mdd_write(o, data, count);
}

DWORD mdd_write(ser_open *o, const void *data, DWORD count) {
    ser_dev *d = o->dev;
    InUse hold(o);
    clear_flag(d, kFlowTxAbort);
    // Takes off a signal left by an earlier pump. The loop tests the request itself, so a stray
    // signal costs one extra round and no more.
    WaitForSingleObject(d->tx_event, 0);
    Lock tx(d->tx_lock);
    {
        Lock lk(d->txreq_lock);
        // The caller's buffer is borrowed, not copied. It must stay valid until the request is
        // cleared under this same lock, after which no pump can touch it.
        d->txreq.data = static_cast<const BYTE *>(data);
        d->txreq.length = count;
        d->txreq.done = 0;
        d->tx_queued = count;
    }
    tx_pump(d);
    const std::uint64_t limit64 = std::uint64_t{count} * d->timeouts.WriteTotalTimeoutMultiplier +
                                  d->timeouts.WriteTotalTimeoutConstant;
    // 100 bytes at 2 ms each plus 50 give 250 ms; a sum of 0, or one that does not fit, waits
    // without limit.
    const DWORD limit = limit64 == 0 || limit64 >= MAXDWORD ? INFINITE : DWORD(limit64);
    const std::uint64_t begin = ce::clock::now_ms();
    for (;;) {
        const std::uint64_t waited = ce::clock::now_ms() - begin;
        if (limit != INFINITE && waited >= limit)
            break;
        // The transmitter is offered the rest again now and then: a card that has gone gives no
        // more transmit interrupts, and its pump then drops what is left.
        DWORD slice = 100;
        if (limit != INFINITE)
            slice = static_cast<DWORD>(std::min<std::uint64_t>(slice, limit - waited));
        const DWORD rc = WaitForSingleObject(d->tx_event, slice);
        {
            Lock lk(d->txreq_lock);
            if (!d->txreq.data || flag(d, kFlowTxAbort) || d->open_count == 0 || o->closing)
                break;
        }
        if (rc == WAIT_TIMEOUT)
            tx_pump(d);
    }
    DWORD written;
    {
        Lock lk(d->txreq_lock);
        // A request cleared by the pump counts as fully written. One that timed out or was aborted
        // is still there and gives its progress, such as 40 of 100 bytes.
        written = d->txreq.data ? d->txreq.done : count;

        d->txreq = {};
        d->tx_queued = 0;
    }
    if (!flag(d, kFlowTxAbort) && (d->open_count == 0 || o->closing))
        SetLastError(kErrHandle);
    ser_post_event(d, EV_TXEMPTY);
    // Lowers the RTS line that tx_pump raised for this write.
    if (dcb_of(d).fRtsControl == RTS_CONTROL_TOGGLE)
        ops(d).clear_rts(d->hw_ctx);
    return written;
}

DWORD COM_Seek(ser_open *, LONG, DWORD) {
    return 0xFFFFFFFF;
}

void COM_PowerDown(ser_dev *d) {
    if (d && d->hw_ctx)
        ops(d).power_off(d->hw_ctx);
}

void COM_PowerUp(ser_dev *d) {
    if (d && d->hw_ctx)
        ops(d).power_on(d->hw_ctx);
}

BOOL ser_wait_comm_event(ser_open *o, DWORD *mask) {
    if (!o || !o->dev || o->dev->open_count == 0) {
        if (mask)
            *mask = 0;
        return serial_fail(kErrHandle);
    }
    ser_dev *d = o->dev;
    {
        Lock lk(o->wait_lock);
        if (o->wait_mask == 0) {
            if (mask)
                *mask = 0;
            return serial_fail(kErrParam);
        }
        // A mask change made before this wait began must not end it.
        o->abort = false;
    }
    InUse hold(o);
    DWORD result = 0;
    while (d->open_count > 0 && !o->closing) {
        {
            Lock lk(o->wait_lock);
            // All pending events are taken at once, and those outside the mask are lost. They are
            // tested before abort, so an event that has already come is still delivered.
            const DWORD ev = o->pending;
            o->pending = 0;
            if (ev & o->wait_mask) {
                result = ev & o->wait_mask;
                break;
            }
            if (o->abort)
                break;
        }
        // The auto-reset event keeps a signal given between the test above and this wait, so no
        // wake is lost.
        WaitForSingleObject(o->wake, INFINITE);
    }
    if (mask)
        *mask = result;
    if (d->open_count == 0)
        return serial_fail(kErrHandle);
    return TRUE;
}

void ser_post_event(ser_dev *d, DWORD events) {
    if (!d || d->open_count == 0) {
        SetLastError(kErrHandle);
        return;
    }
    if (!(events & d->wait_union))
        return;
    Lock lk(d->open_lock);
    for (ser_open *o = d->opens; o; o = o->next) {
        Lock wl(o->wait_lock);
        if (o->wait_mask & events) {
            // Events stay pending until the open's next wait, so one posted between two waits is
            // not missed.
            o->pending |= events;
            SetEvent(o->wake);
        }
    }
}

void ser_event_handler(ser_dev *d) {
    if (!d || !d->hw_ctx)
        return;
    ser_open *owner;
    {
        Lock lk(d->open_lock);
        owner = d->owner;
        // Counts the handler as a call on the owner, so COM_Close drains it before freeing that
        // open.
        if (owner)
            ++owner->in_use;
    }
    const DCB dcb = dcb_of(d);
    bool stored = false;
    // The bound keeps an interrupt that never clears from holding the caller here for good.
    for (int rounds = 0; rounds < 64; ++rounds) {
        const DWORD kind = ops(d).intr_kind(d->hw_ctx);
        if (kind == 0)
            break;
        if (kind & kIntrRx) {
            DWORD room = ring_free_room(d);
            DWORD n = 0;
            if (room) {
                const DWORD w = d->ring_write;
                // Goes in as the space available and comes back as the bytes received.
                n = room;
                d->overruns += ops(d).rx(d->hw_ctx, d->ring + w, &n);
                if (flag(d, kFlowSoft) && n) {
                    // XON and XOFF steer output and are taken out of the data.
                    BYTE *p = d->ring + w;
                    // The data are packed in place: with the default characters, 41 13 42 becomes
                    // 41 42, n falls to 2 and output is held.
                    DWORD keep = 0;
                    bool xon = false;
                    for (DWORD i = 0; i < n; ++i) {
                        if (p[i] == static_cast<BYTE>(dcb.XoffChar))
                            set_flag(d, kFlowHeld);
                        else if (p[i] == static_cast<BYTE>(dcb.XonChar)) {
                            clear_flag(d, kFlowHeld);
                            xon = true;
                        } else
                            p[keep++] = p[i];
                    }
                    n = keep;
                    if (xon)
                        tx_pump(d);
                }
                d->received += n;
                {
                    Lock lk(d->ring_lock);
                    // The write index moves only after the bytes are in place and filtered, so a
                    // reader never sees unfinished data.
                    d->ring_write = (w + n) % d->ring_size;
                }
                stored = stored || n > 0;
            } else {
                // With the ring full, bytes are still taken from the hardware, up to 16 a round,
                // and counted as dropped.
                BYTE scratch[16];
                n = sizeof scratch;
                d->overruns += ops(d).rx(d->hw_ctx, scratch, &n);
                d->dropped += n;
                if (n == 0)
                    break; // nothing more to take: the interrupt is not ours
            }
            if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE && !flag(d, kFlowDtrDropped) &&
                ring_three_quarters(d)) {
                ops(d).clear_dtr(d->hw_ctx);
                set_flag(d, kFlowDtrDropped);
            }
            if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE && !flag(d, kFlowRtsDropped) &&
                ring_three_quarters(d)) {
                ops(d).clear_rts(d->hw_ctx);
                set_flag(d, kFlowRtsDropped);
            }
            if (dcb.fInX && !flag(d, kFlowXoffSent) &&
                d->ring_size - ring_used(d) <= DWORD{dcb.XoffLim}) {
                ops(d).xmit_char(d->hw_ctx, static_cast<BYTE>(dcb.XoffChar));
                // Our own output stops along with the sender's, unless fTXContinueOnXoff lets it
                // run on.
                set_flag(d, kFlowXoffSent | (dcb.fTXContinueOnXoff ? 0 : kFlowHeld));
            }
        }
        if (kind & kIntrTx)
            tx_pump(d);
        if (kind & kIntrModem)
            ops(d).modem_change(d->hw_ctx);
        if (kind & kIntrLine)
            ops(d).line_change(d->hw_ctx);
    }
    if (stored) {
        // Signalled once after all rounds, so a waiting reader wakes to the whole batch.
        SetEvent(d->rx_event);
        ser_post_event(d, EV_RXCHAR);
    }
    if (owner)
        --owner->in_use;
}

BOOL COM_IOControl(ser_open *o, DWORD code, BYTE *in, DWORD in_size, BYTE *out, DWORD out_size,
                   DWORD *returned) {
    if (returned)
        *returned = 0;
    if (!o || !o->dev || o->dev->open_count == 0)
        return serial_fail(kErrHandle);
    if (code == IOCTL_PSL_NOTIFY) {
        // Comes before this call counts itself in use; otherwise the drain would wait for its own
        // caller until the rounds ran out.
        drain_calls(o);
        return TRUE;
    }
    if (!any_access(code) && !has_rw(o))
        return serial_fail(kErrAccess);
    InUse hold(o);
    // The low two bits of a control code are its transfer method, and 3 is METHOD_NEITHER. A code
    // in this range with another method goes on to serial_code.
    if (code >= IOCTL_CARD_NAND_ID && code <= IOCTL_CARD_GPS_RESET && (code & 3) == 3)
        return mdd_card_ioctl(o, code, in, in_size, out, out_size, returned);
    return serial_code(o, code, in, in_size, out, out_size, returned);
}
