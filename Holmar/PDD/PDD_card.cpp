// The card-services client: binding card services, the card's window, configuration and
// interrupt, the port's open and close, and starting the navigation program on insertion.

#include "HWM/hwm.h"
#include "PDD/pdd.h"
#include "PDD/pdd_int.h"
#include "holmar.h"

#include "ce/library.h"
#include "ce/process.h"
#include "ce/registry.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// Supplies the operations table through which the serial layer drives a UART on a PC card,
// wrapping card set-up and tear-down around the UART's own operations. Initialisation builds one
// card_hw, and the later operations get it back as ctx. Registers lie at multiples of a stride
// from one mapped base: port 6 is a control register written from a shadow copy, port 7 carries
// NAND data. The card's configuration is given back at the end of initialisation, requested again
// by an open and released at the last close. Card events take a separate path, keeping a status
// byte in the registry that decides whether a program is started.
constexpr BYTE kCtlInit = kCtlNandDeselect | kCtlReceiverOff; // 9
// Holds both the launch settings and the status byte that the card callback updates.
constexpr WCHAR kLaunchKey[] = u"SOFTWARE\\Morvex\\cfKez";

// The ctx must be the pointer hw_init returned; the cast checks nothing, so callers that may hold
// null test it first.
card_hw &H(void *ctx) {
    return *static_cast<card_hw *>(ctx);
}

// Reads a string value into a buffer of `bytes` bytes; the text always ends within it.
bool read_string(HKEY key, const WCHAR *name, WCHAR *buf, DWORD bytes) {
    // Rounding down to whole characters keeps an odd byte count from letting the terminator land
    // past the end.
    const DWORD chars = bytes / sizeof(WCHAR);
    if (chars == 0)
        return false;
    DWORD type = 0, size = chars * sizeof(WCHAR);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        buf[0] = 0;
        return false;
    }
    // Registry strings may come back without a terminator, so one is written here. In a
    // 64-character buffer, a value of 10 bytes is ended at index 5, and one that fills all 128
    // bytes has its last character overwritten at index 63.
    buf[std::min<DWORD>(size / sizeof(WCHAR), chars - 1)] = 0;
    return true;
}

// Leaves *value untouched on failure, so a caller can preset its default there. A value of another
// type or size counts as a failure.
bool read_dword(HKEY key, const WCHAR *name, DWORD *value) {
    DWORD type = 0, v = 0, size = sizeof v;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&v), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof v)
        return false;
    *value = v;
    return true;
}

// Resolves the card services at run time, so the driver has no link-time dependency on the
// library. Returns false if the library or a required entry point is missing, before any slot of
// cs is filled.
bool bind_services(card_services &cs) {
    HMODULE lib = LoadLibraryW(u"pcmcia.dll");
    if (!lib)
        return false;
    // The position in this list is the index passed to take below, so a name added or moved here
    // needs its take line changed too. The optional entry has to stay last, at index 23.
    static constexpr const WCHAR *kNames[] = {u"CardRegisterClient",
                                              u"CardDeregisterClient",
                                              u"CardGetFirstTuple",
                                              u"CardGetNextTuple",
                                              u"CardGetTupleData",
                                              u"CardGetParsedTuple",
                                              u"CardRequestExclusive",
                                              u"CardReleaseExclusive",
                                              u"CardRequestSocketMask",
                                              u"CardReleaseSocketMask",
                                              u"CardGetEventMask",
                                              u"CardSetEventMask",
                                              u"CardResetFunction",
                                              u"CardRequestWindow",
                                              u"CardReleaseWindow",
                                              u"CardModifyWindow",
                                              u"CardMapWindow",
                                              u"CardGetStatus",
                                              u"CardRequestIRQ",
                                              u"CardReleaseIRQ",
                                              u"CardRequestConfiguration",
                                              u"CardReleaseConfiguration",
                                              u"CardAccessConfigurationRegister",
                                              u"CardSystemPower"};
    FARPROC procs[24] = {};
    for (int i = 0; i < 24; ++i) {
        procs[i] = GetProcAddressW(lib, kNames[i]);
        if (!procs[i] && i < 23)
            return false; // only "CardSystemPower" may be missing
    }
    // Casts the untyped address to the slot's own function pointer type, taken from the slot
    // itself.
    auto take = [&](auto &slot, int i) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(procs[i]);
    };
    take(cs.RegisterClient, 0);
    take(cs.DeregisterClient, 1);
    take(cs.GetFirstTuple, 2);
    take(cs.GetNextTuple, 3);
    take(cs.GetTupleData, 4);
    take(cs.GetParsedTuple, 5);
    take(cs.RequestExclusive, 6);
    take(cs.ReleaseExclusive, 7);
    take(cs.RequestSocketMask, 8);
    take(cs.ReleaseSocketMask, 9);
    take(cs.GetEventMask, 10);
    take(cs.SetEventMask, 11);
    take(cs.ResetFunction, 12);
    take(cs.RequestWindow, 13);
    take(cs.ReleaseWindow, 14);
    take(cs.ModifyWindow, 15);
    take(cs.MapWindow, 16);
    take(cs.GetStatus, 17);
    take(cs.RequestIRQ, 18);
    take(cs.ReleaseIRQ, 19);
    take(cs.RequestConfiguration, 20);
    take(cs.ReleaseConfiguration, 21);
    take(cs.AccessConfigurationRegister, 22);
    // May store null, so a caller has to test this slot before using it.
    take(cs.SystemPower, 23);
    return true;
}

// Starts the navigation program when the launch key asks for it.
void launch_program() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLaunchKey, 0, 0, &key) != ERROR_SUCCESS)
        return;
    DWORD launch = 0;
    // A missing value, one that is not a DWORD, and zero all mean no launch.
    if (!read_dword(key, u"LaunchOnInsert", &launch) || launch == 0) {
        RegCloseKey(key);
        return;
    }
    WCHAR exe[128 / sizeof(WCHAR)] = {};
    WCHAR dir[256 / sizeof(WCHAR)] = {};
    // A missing, non-string or empty value falls back to a built-in name, and the directory below
    // does the same. With neither value present the path becomes "\Morvex\MorvexKez.exe".
    if (!read_string(key, u"Executable", exe, sizeof exe) || exe[0] == 0)
        std::u16string(u"MorvexKez.exe").copy(exe, 13);
    if (!read_string(key, u"INSTALLDIR", dir, sizeof dir) || dir[0] == 0)
        std::u16string(u"\\Morvex").copy(dir, 7);
    RegCloseKey(key);
    std::u16string path(dir);
    if (path.size() > 192)
        path.resize(192);
    // Adds the separator only where the directory lacks one, so "\Morvex" and "\Morvex\" give the
    // same path.
    if (path.empty() || path.back() != u'\\')
        path += u'\\';
    path += exe;
    WCHAR empty[1] = {0};
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(path.c_str(), empty, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                       &pi)) {
        // The program runs on independently; closing the handles only gives up this process's
        // references to it.
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

// Yields 0, meaning no flags, for a null key or a value that is not exactly one binary byte, so
// the callback can go on without a readable status.
BYTE read_launch_status(HKEY key) {
    BYTE v = 0;
    DWORD type = 0, size = 1;
    if (key &&
        RegQueryValueExW(key, u"LaunchOnInsertStatus", nullptr, &type, &v, &size) ==
            ERROR_SUCCESS &&
        type == REG_BINARY && size == 1)
        return v;
    return 0;
}

// Sends the whole shadow to port 6. The shadow must be updated first, and h.base must be mapped.
void write_ctl(card_hw &h) {
    card_write_port(h.base + std::size_t{6} * h.stride, h.ctl.load());
}

// Undoes whatever part of the set-up was reached, so it serves both a failed initialisation and
// the normal tear-down. The client goes last because releasing the interrupt needs its handle.
// Clearing each field makes a second call harmless.
void release_all(card_hw &h) {
    if (h.irq && h.cs.ReleaseIRQ)
        h.cs.ReleaseIRQ(h.client, h.socket);
    h.irq = false;
    if (h.window && h.cs.ReleaseWindow)
        h.cs.ReleaseWindow(h.window);
    h.window = nullptr;
    h.base = nullptr;
    if (h.client && h.cs.DeregisterClient)
        h.cs.DeregisterClient(h.client);
    h.client = nullptr;
}

// Finds the configuration-table entry with an I/O range of more than 6 bytes at one of the
// usual UART bases, in their order of preference.
bool find_com_config(card_hw &h, UINT8 *index, UINT32 *base, UINT32 *length) {
    // The count goes in as the table's capacity and comes back as the number of entries; it is
    // clamped below so the loops stay within the 11 slots.
    PARSED_CFTABLE table[11] = {};
    UINT32 count = 11;
    if (h.cs.GetParsedTuple(h.socket, CISTPL_CFTABLE_ENTRY, table, &count) != CERR_SUCCESS)
        return false;
    count = std::min<UINT32>(count, 11);
    // The base is the outer loop, so preference beats table order: if entry 0 offers 0x2F8 and
    // entry 3 offers 0x3F8, entry 3 is chosen. A range of length 6 is passed over, one of 7 or 8
    // is accepted.
    for (UINT32 want : {0x3F8u, 0x2E8u, 0x3E8u, 0x2F8u})
        for (UINT32 i = 0; i < count; ++i) {
            const int n = std::min<int>(table[i].NumIOEntries, MAX_IO_RANGES);
            for (int k = 0; k < n; ++k)
                if (table[i].IOBase[k] == want && table[i].IOLength[k] > 6) {
                    *index = table[i].ConfigIndex;
                    *base = want;
                    *length = table[i].IOLength[k];
                    return true;
                }
        }
    return false;
}

// Takes the registry path of the active device and returns the card_hw that serves as ctx, or null
// on failure. The steps depend on each other: socket, client, window, mapping, configuration, then
// the UART and the interrupt.
void *hw_init(const WCHAR *key, ser_dev *dev, ser_hw_obj *obj) {
    HKEY active = nullptr;
    if (!key || RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, 0, &active) != ERROR_SUCCESS)
        return nullptr;
    // The socket's two bytes must both be present; without them there is no card to address and
    // initialisation stops.
    BYTE sckt[2] = {};
    DWORD type = 0, size = sizeof sckt;
    const bool have_socket =
        RegQueryValueExW(active, u"Sckt", nullptr, &type, sckt, &size) == ERROR_SUCCESS &&
        size == 2;
    WCHAR driver_key[600 / sizeof(WCHAR)] = {};
    read_string(active, u"Key", driver_key, sizeof driver_key);
    RegCloseKey(active);
    if (!have_socket)
        return nullptr;
    auto *h = new (std::nothrow) card_hw;
    if (!h)
        return nullptr;
    h->socket = {sckt[0], sckt[1]};
    h->dev = dev;
    h->obj = obj;
    if (!bind_services(h->cs)) {
        delete h;
        return nullptr;
    }
    HKEY dk = nullptr;
    // The driver key is optional: without it, or without "ResetDelay", reset_delay keeps the value
    // card_hw gives it.
    if (driver_key[0] &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, driver_key, 0, 0, &dk) == ERROR_SUCCESS) {
        DWORD delay = 300, unused = 0;
        if (read_dword(dk, u"ResetDelay", &delay))
            h->reset_delay = delay;
        read_dword(dk, u"NoScratchPad", &unused);
        RegCloseKey(dk);
    }

    card_hw &c = *h;
    bool ok = false;
    // Runs once; the loop exists so that each failure can break to the single clean-up below.
    do {
        // The card_hw pointer registered here comes back as the callback's data argument, so the
        // object must outlive the client registration.
        CARD_REGISTER_PARMS reg{28, 0xFFFF, reinterpret_cast<DWORD_PTR>(h)};
        c.client = c.cs.RegisterClient(pcmcia_card_callback_entry(), &reg);
        if (!c.client) {
            print_message("InitPCMCIACard: RegisterClient failed (%d)\n",
                          static_cast<int>(GetLastError()));
            break;
        }
        CARD_WINDOW_PARMS wp{c.socket, 0x2D, 10, 8};
        c.window = c.cs.RequestWindow(c.client, &wp);
        if (!c.window) {
            print_message("InitPCMCIACard: CardRequestWindow 1 failed (%d)\n",
                          static_cast<int>(GetLastError()));
            break;
        }
        c.cs.ResetFunction(c.client, c.socket);
        UINT8 index = 0;
        UINT32 base = 0, length = 0;
        if (!find_com_config(c, &index, &base, &length)) {
            print_message("InitPCMCIACard: FindComConfig failed\n");
            break;
        }
        UINT32 granularity = 0;
        // Maps at most 8 ports; the search has already ensured a length of at least 7.
        c.base = c.cs.MapWindow(c.window, base, std::min<UINT32>(length, 8), &granularity);
        // The granularity becomes the register stride, and a stride of 0 would put every register
        // at the same address.
        if (!c.base || granularity == 0) {
            print_message("InitPCMCIACard: CardMapWindow failed for address 0x%x len %d (%d)\n",
                          static_cast<unsigned>(base), static_cast<int>(length),
                          static_cast<int>(GetLastError()));
            c.base = nullptr;
            break;
        }
        // Register n sits at base + n * stride: with a stride of 2, port 6 is at offset 12 and
        // port 7 at offset 14.
        c.stride = granularity;
        // Kept in the object because hw_open requests the same configuration again.
        c.config = CARD_CONFIG_INFO{c.socket, 0x0102, 2, 50, 0, 0, 3, index, 0x29, 0, 0, 0};
        const STATUS st = c.cs.RequestConfiguration(c.client, &c.config);
        if (st != CERR_SUCCESS) {
            print_message("InitPCMCIACard: CardRequestConfiguration failed (%d)\n",
                          static_cast<int>(st));
            break;
        }
        ok = true;
    } while (false);
    if (!ok) {
        print_message("InitPCMCIACard failed");
        release_all(c);
        delete h;
        return nullptr;
    }

    Sleep(c.reset_delay);
    // The shadow is set before the write because write_ctl sends the shadow. From here on the
    // control bits change through pdd_ctl_change.
    c.ctl = kCtlInit;
    write_ctl(c);
    Sleep(1);
    hwm_attach(h);
    hwm_dev_identify();
    hwm_bb_load();
    hwm_rgn_init();
    uart_init(c.uart, c.base, c.stride, ser_post_event, dev);
    // The UART's scratch register is not used: the card's NAND port sits there.
    c.uart.reg[7] = &c.scratch;
    c.has_fifo = true;
    // Requested after uart_init, so that the interrupt is not enabled before the UART state is set
    // up. The callback receives the serial device, not the card_hw.
    if (c.cs.RequestIRQ(
            c.client, c.socket,
            [](DWORD_PTR d) { ser_event_handler(reinterpret_cast<ser_dev *>(d)); },
            reinterpret_cast<DWORD_PTR>(dev)) != CERR_SUCCESS) {
        print_message("InitPCMCIACard: CardRequestIRQ failed");
        // c.irq is still false here, so release_all skips the interrupt and releases only the
        // window and the client.
        hwm_detach();
        uart_deinit(c.uart);
        release_all(c);
        delete h;
        return nullptr;
    }
    c.irq = true;
    uart_clear_pending(c.uart);
    // The window and the client stay, but the configuration is given back until hw_open asks for
    // it again.
    c.cs.ReleaseConfiguration(c.client, c.socket);
    return h;
}

BOOL hw_post_init(void *) {
    return TRUE;
}

int hw_close(void *ctx);

void hw_deinit(void *ctx) {
    card_hw &c = H(ctx);
    // Forcing the count to 1 makes a single hw_close do the full last-close work, however many
    // opens remain.
    if (c.open_count > 0) {
        c.open_count = 1;
        hw_close(ctx);
    }
    // No interrupt callback runs once the interrupt is released.
    if (c.irq)
        c.cs.ReleaseIRQ(c.client, c.socket);
    // Cleared so that release_all does not release the interrupt a second time.
    c.irq = false;
    hwm_detach();
    uart_deinit(c.uart);
    release_all(c);
    delete &c;
}

BOOL hw_open(void *ctx) {
    card_hw &c = H(ctx);
    const STATUS st = c.cs.RequestConfiguration(c.client, &c.config);
    if (st != CERR_SUCCESS) {
        // The client stays registered: a later open may succeed, and deinit deregisters it.
        print_message("SC_Open: CardRequestConfiguration failed (%d)\n", static_cast<int>(st));
        return FALSE;
    }
    // Clears the receiver-off bit that initialisation and the last close set, then waits 300 ms
    // before the UART is opened.
    pdd_ctl_change(ctx, 0, kCtlReceiverOff);
    Sleep(300);
    uart_open(c.uart, c.has_fifo);
    ++c.open_count;
    return TRUE;
}

// Returns -1 when nothing is open. Earlier closes only lower the count; the last one shuts the
// hardware down.
int hw_close(void *ctx) {
    card_hw &c = H(ctx);
    if (c.open_count == 0)
        return -1;
    if (--c.open_count == 0) {
        // Gives the transmitter up to 100 waits of 10 ms, about one second, to drain before the
        // receiver is turned off; after that the close goes ahead anyway.
        for (int i = 0; i < 100 && !uart_tx_idle(c.uart); ++i)
            Sleep(10);
        pdd_ctl_change(ctx, kCtlReceiverOff, 0);
        uart_close(c.uart);
        // Comes last, since the control write and the UART close before it still use the card's
        // registers.
        c.cs.ReleaseConfiguration(c.client, c.socket);
    }
    return 0;
}

void hw_power_off(void *ctx) {
    uart_power_off(H(ctx).uart);
}

void hw_power_on(void *ctx) {
    uart_power_on(H(ctx).uart);
}

// The operations table: the UART's slots with the card's life cycle in 0-4, 11 and 12.
ser_hw_ops make_ops() {
    ser_hw_ops ops = kUartOps;
    ops.init = hw_init;
    ops.post_init = hw_post_init;
    ops.deinit = hw_deinit;
    ops.open = hw_open;
    ops.close = hw_close;
    ops.power_off = hw_power_off;
    ops.power_on = hw_power_on;
    return ops;
}

} // namespace

// Tracks two flags in the stored byte: bit 1 (value 2) records an insertion, bit 0 (value 1) a
// suspend or resume. The byte lives in the registry, so it carries over from one event to the next
// and does not depend on this card_hw.
STATUS pcmcia_card_callback(UINT32 event, CARD_SOCKET_HANDLE, DWORD_PTR data) {
    if (!data)
        return 0;
    card_hw &c = *reinterpret_cast<card_hw *>(data);
    HKEY key = nullptr;
    // Creates the key when it is missing, so the status can be stored. If that fails, key stays
    // null and the status starts from 0.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLaunchKey, 0, nullptr, 0, 0, nullptr, &key, nullptr);
    BYTE status = read_launch_status(key);
    switch (event) {
    case CE_CARD_REMOVAL: {
        CARD_STATUS cs{};
        cs.hSocket = c.socket;
        if (c.cs.GetStatus)
            c.cs.GetStatus(&cs);
        status &= ~2;
        break;
    }
    case CE_PM_RESUME:
    case CE_PM_SUSPEND:
        status |= 1;
        break;
    case CE_CARD_INSERTION:
        status |= 2;
        break;
    case CE_REGISTRATION_COMPLETE:
        // Launches only for an insertion with no power event recorded: status 2 starts the
        // program, status 3 does not, which keeps a resume from starting it again. Both flags are
        // then cleared, so each registration is judged afresh.
        if ((status & 2) && !(status & 1))
            launch_program();
        status &= ~3;
        break;
    default:
        break;
    }
    if (!key ||
        RegSetValueExW(key, u"LaunchOnInsertStatus", 0, REG_BINARY, &status, 1) != ERROR_SUCCESS)
        print_message("Error writing launch status");
    if (key)
        RegCloseKey(key);
    return 0;
}

CLIENT_CALLBACK pcmcia_card_callback_entry() {
    return pcmcia_card_callback;
}

// False for a null ctx and while no registers are mapped; the control and NAND functions below
// rely on it before touching a port.
bool pdd_ctl_mapped(void *ctx) {
    return ctx && H(ctx).base;
}

BYTE pdd_ctl_shadow(void *ctx) {
    return ctx ? H(ctx).ctl.load() : BYTE{0};
}

// Clears before it sets, so a bit named in both arguments ends up set. Bits in neither keep their
// shadow value, which lets the receiver and the flash share the register. Does nothing when the
// registers are not mapped.
void pdd_ctl_change(void *ctx, BYTE set, BYTE clear) {
    if (!pdd_ctl_mapped(ctx))
        return;
    // The receiver's bits and the flash's latch bits change from different threads: shadow and
    // register change together.
    static std::mutex change_lock;
    std::lock_guard lk(change_lock);
    card_hw &c = H(ctx);
    c.ctl = static_cast<BYTE>((c.ctl.load() & ~clear) | set);
    write_ctl(c);
}

bool pdd_nand_read(void *ctx, BYTE *value) {
    return pdd_nand_read_run(ctx, value, 1);
}

bool pdd_nand_write(void *ctx, BYTE value) {
    return pdd_nand_write_run(ctx, &value, 1);
}

// Reads count bytes from port 7 and returns false without touching values when no registers are
// mapped. Selecting the chip and its latches is left to the caller, through the control bits.
bool pdd_nand_read_run(void *ctx, BYTE *values, DWORD count) {
    if (!pdd_ctl_mapped(ctx))
        return false;
    card_hw &c = H(ctx);
    return card_read_port_buffer(c.base + std::size_t{7} * c.stride, values, count);
}

bool pdd_nand_write_run(void *ctx, const BYTE *values, DWORD count) {
    if (!pdd_ctl_mapped(ctx))
        return false;
    card_hw &c = H(ctx);
    return card_write_port_buffer(c.base + std::size_t{7} * c.stride, values, count);
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// pointer.
const ser_hw_ops *pdd_ops() {
    static const ser_hw_ops ops = make_ops();
    return &ops;
}
