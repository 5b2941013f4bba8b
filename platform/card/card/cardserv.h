// PC Card services ("pcmcia.dll"): clients, card information tuples, memory and I/O windows,
// configurations, the card's interrupt and card events.
//
// A driver binds these calls at run time by name from "pcmcia.dll" (LoadLibraryW and
// GetProcAddressW, through the signatures below). Card events reach a client's callback in the
// thread that caused them (an insertion, a removal, a scripted event); the card's interrupt
// reaches its callback on an interrupt thread of card services, again and again while the card's
// UART has an interrupt pending. Releasing the interrupt or deregistering a client returns only
// after a callback under way has returned; no callback of that client runs afterwards.
#pragma once

#include "ce/types.h"

using STATUS = DWORD;
using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;

inline constexpr STATUS CERR_SUCCESS = 0x00;
inline constexpr STATUS CERR_BAD_ARGS = 0x1C;
inline constexpr STATUS CERR_BAD_HANDLE = 0x21;
inline constexpr STATUS CERR_BAD_SOCKET = 0x06;
inline constexpr STATUS CERR_IN_USE = 0x1E;
inline constexpr STATUS CERR_NO_CARD = 0x14;
inline constexpr STATUS CERR_NO_MORE_ITEMS = 0x1F;
inline constexpr STATUS CERR_OUT_OF_RESOURCE = 0x20;
inline constexpr STATUS CERR_BAD_WINDOW = 0x0B;
inline constexpr STATUS CERR_BAD_OFFSET = 0x07;

// Card events as a client's callback sees them.
inline constexpr UINT32 CE_CARD_REMOVAL = 0x05;
inline constexpr UINT32 CE_PM_RESUME = 0x0B;
inline constexpr UINT32 CE_PM_SUSPEND = 0x0C;
inline constexpr UINT32 CE_CARD_INSERTION = 0x40;
inline constexpr UINT32 CE_REGISTRATION_COMPLETE = 0x82;

// A socket and a function of the card in it.
struct CARD_SOCKET_HANDLE {
    UINT8 uSocket;
    UINT8 uFunction;
};

using CARD_CLIENT_HANDLE = void *;
using CARD_WINDOW_HANDLE = void *;

// A client's event callback: (event, socket, client data) -> status (ignored).
using CLIENT_CALLBACK = STATUS (*)(UINT32 event, CARD_SOCKET_HANDLE socket, DWORD_PTR data);
// The interrupt callback, with the data given when it was requested.
using CARD_ISR = void (*)(DWORD_PTR data);

struct CARD_REGISTER_PARMS {
    UINT16 fAttributes;
    UINT16 fEventMask;
    DWORD_PTR uClientData;
};

struct CARD_WINDOW_PARMS {
    CARD_SOCKET_HANDLE hSocket;
    UINT16 fAttributes;
    UINT8 fAccessSpeed;
    UINT32 uWindowSize;
};

struct CARD_CONFIG_INFO {
    CARD_SOCKET_HANDLE hSocket;
    UINT16 fAttributes;
    UINT8 fInterfaceType;
    UINT8 uVcc;
    UINT8 uVpp1;
    UINT8 uVpp2;
    UINT8 fRegisters;
    UINT8 uConfigReg;
    UINT8 uStatusReg;
    UINT8 uPinReg;
    UINT8 uCopyReg;
    UINT8 uExtendedStatus;
};

struct CARD_STATUS {
    CARD_SOCKET_HANDLE hSocket;
    UINT16 fCardState; // bit 0: a card is in the socket
    UINT16 fSocketState;
};
inline constexpr UINT16 EVENT_MASK_CARD_DETECT = 0x0001;

// Tuple codes and a parsed configuration-table entry (tuple 0x1B): the entry's configuration
// index and its I/O ranges (base and length in bytes).
inline constexpr UINT8 CISTPL_CFTABLE_ENTRY = 0x1B;
inline constexpr int MAX_IO_RANGES = 16;
struct PARSED_CFTABLE {
    UINT8 ConfigIndex;
    UINT8 NumIOEntries;
    UINT32 IOBase[MAX_IO_RANGES];
    UINT32 IOLength[MAX_IO_RANGES];
};

struct CARD_TUPLE_PARMS {
    CARD_SOCKET_HANDLE hSocket;
    UINT8 uDesiredTuple;
    UINT8 uTupleCode;  // out
    UINT8 uTupleLink;  // out
    UINT32 uCISOffset; // position of the tuple found (in and out)
};

// The entry points of "pcmcia.dll", with the signatures a driver calls them through.
using PFN_CardRegisterClient = CARD_CLIENT_HANDLE (*)(CLIENT_CALLBACK, CARD_REGISTER_PARMS *);
using PFN_CardDeregisterClient = STATUS (*)(CARD_CLIENT_HANDLE);
using PFN_CardGetFirstTuple = STATUS (*)(CARD_TUPLE_PARMS *);
using PFN_CardGetNextTuple = STATUS (*)(CARD_TUPLE_PARMS *);
// Copies the tuple's data bytes (at most *size) and sets *size to the bytes copied.
using PFN_CardGetTupleData = STATUS (*)(CARD_TUPLE_PARMS *, UINT8 *buffer, UINT32 *size);
// Fills up to *count parsed records of the tuple kind; *count becomes the number found.
using PFN_CardGetParsedTuple = STATUS (*)(CARD_SOCKET_HANDLE, UINT8 tuple, void *buffer,
                                          UINT32 *count);
using PFN_CardRequestExclusive = STATUS (*)(CARD_CLIENT_HANDLE, CARD_SOCKET_HANDLE);
using PFN_CardReleaseExclusive = STATUS (*)(CARD_CLIENT_HANDLE, CARD_SOCKET_HANDLE);
using PFN_CardRequestSocketMask = STATUS (*)(CARD_CLIENT_HANDLE, CARD_SOCKET_HANDLE, UINT16);
using PFN_CardReleaseSocketMask = STATUS (*)(CARD_CLIENT_HANDLE, CARD_SOCKET_HANDLE);
using PFN_CardGetEventMask = STATUS (*)(CARD_CLIENT_HANDLE, UINT16 *);
using PFN_CardSetEventMask = STATUS (*)(CARD_CLIENT_HANDLE, UINT16);
using PFN_CardResetFunction = STATUS (*)(CARD_CLIENT_HANDLE, CARD_SOCKET_HANDLE);
using PFN_CardRequestWindow = CARD_WINDOW_HANDLE (*)(CARD_CLIENT_HANDLE, CARD_WINDOW_PARMS *);
using PFN_CardReleaseWindow = STATUS (*)(CARD_WINDOW_HANDLE);
using PFN_CardModifyWindow = STATUS (*)(CARD_WINDOW_HANDLE, UINT16 attributes, UINT8 speed);
// Maps the window onto the card's range; the answer is the window's base, to which register i
// of the range is at base + i x granularity (reached through card_read_port / card_write_port).
using PFN_CardMapWindow = BYTE *(*)(CARD_WINDOW_HANDLE, UINT32 card_address, UINT32 size,
                                    UINT32 *granularity);
using PFN_CardGetStatus = STATUS (*)(CARD_STATUS *);
using PFN_CardRequestIRQ = STATUS (*)(CARD_CLIENT_HANDLE, CARD_SOCKET_HANDLE, CARD_ISR,
                                      DWORD_PTR data);
using PFN_CardReleaseIRQ = STATUS (*)(CARD_CLIENT_HANDLE, CARD_SOCKET_HANDLE);
using PFN_CardRequestConfiguration = STATUS (*)(CARD_CLIENT_HANDLE, CARD_CONFIG_INFO *);
using PFN_CardReleaseConfiguration = STATUS (*)(CARD_CLIENT_HANDLE, CARD_SOCKET_HANDLE);
using PFN_CardAccessConfigurationRegister = STATUS (*)(CARD_CLIENT_HANDLE, CARD_SOCKET_HANDLE,
                                                       UINT8 rw, UINT8 offset, UINT8 *value);
using PFN_CardSystemPower = STATUS (*)(CARD_CLIENT_HANDLE, CARD_SOCKET_HANDLE, UINT8 state);

// Byte access to a mapped card window. A card that has gone (removed, or a window no longer
// mapped) makes the access fail: reads then give 0xFF. The driver treats a failed access as the
// loss of the card, where a real card would fault.
BOOL card_read_port(const BYTE *port, BYTE *value);
BOOL card_write_port(BYTE *port, BYTE value);
// `count` accesses in a row to one port of the window, as that many calls above but with one
// look-up of the window: a run of bytes through a data port.
BOOL card_read_port_buffer(const BYTE *port, BYTE *values, DWORD count);
BOOL card_write_port_buffer(BYTE *port, const BYTE *values, DWORD count);

namespace ce::card {

// Makes "pcmcia.dll" loadable (done by every call below that needs it; idempotent).
void install_services();

// Hides an entry point of "pcmcia.dll" (a library from an older platform) or shows it again.
void hide_service(const char *name, bool hidden);

} // namespace ce::card
