// The hardware state of the card: the UART register block and the card-services client.
#pragma once

#include "MDD/mdd.h"
#include "card/cardserv.h"

#include <atomic>

// The UART block (registers 0-5 of the card's window).
struct uart_block {
    BYTE *reg[8] = {}; // register i at window + i x stride; 6 is the card's control register
    BYTE iir = 0, lsr = 0, msr = 0;
    BYTE fcr = 0;
    BYTE saved_ier = 0, saved_lcr = 0, saved_mcr = 0;
    DCB dcb{};
    DWORD baud = 0;
    int open_count = 0;
    DWORD errors = 0;   // 2 overrun, 4 parity, 8 framing
    DWORD overruns = 0; // since the last receive call
    bool cts_hold = false, dsr_hold = false;
    bool tx_wanted = false;
    CRITICAL_SECTION reg_lock, tx_lock;
    HANDLE tx_event = nullptr;
    void (*post)(ser_dev *, DWORD) = nullptr;
    ser_dev *dev = nullptr;
    COMMTIMEOUTS timeouts{};
    COMMPROP props{};
};

// The card-services entry points, in the order they are bound.
struct card_services {
    PFN_CardRegisterClient RegisterClient;
    PFN_CardDeregisterClient DeregisterClient;
    PFN_CardGetFirstTuple GetFirstTuple;
    PFN_CardGetNextTuple GetNextTuple;
    PFN_CardGetTupleData GetTupleData;
    PFN_CardGetParsedTuple GetParsedTuple;
    PFN_CardRequestExclusive RequestExclusive;
    PFN_CardReleaseExclusive ReleaseExclusive;
    PFN_CardRequestSocketMask RequestSocketMask;
    PFN_CardReleaseSocketMask ReleaseSocketMask;
    PFN_CardGetEventMask GetEventMask;
    PFN_CardSetEventMask SetEventMask;
    PFN_CardResetFunction ResetFunction;
    PFN_CardRequestWindow RequestWindow;
    PFN_CardReleaseWindow ReleaseWindow;
    PFN_CardModifyWindow ModifyWindow;
    PFN_CardMapWindow MapWindow;
    PFN_CardGetStatus GetStatus;
    PFN_CardRequestIRQ RequestIRQ;
    PFN_CardReleaseIRQ ReleaseIRQ;
    PFN_CardRequestConfiguration RequestConfiguration;
    PFN_CardReleaseConfiguration ReleaseConfiguration;
    PFN_CardAccessConfigurationRegister AccessConfigurationRegister;
    PFN_CardSystemPower SystemPower; // may be missing
};

struct card_hw {
    uart_block uart;
    CARD_SOCKET_HANDLE socket{};
    card_services cs{};
    CARD_CLIENT_HANDLE client = nullptr;
    CARD_WINDOW_HANDLE window = nullptr;
    BYTE *base = nullptr;
    UINT32 stride = 1;
    CARD_CONFIG_INFO config{};
    BYTE open_count = 0;
    DWORD reset_delay = 300;
    bool has_fifo = false;
    bool irq = false;
    std::atomic<BYTE> ctl{0}; // the control register's shadow
    BYTE scratch = 0;         // stands for the UART's scratch register
    ser_dev *dev = nullptr;
    ser_hw_obj *obj = nullptr;
};

// The UART layer (PDD_uart.cpp)
void uart_init(uart_block &u, BYTE *base, UINT32 stride, void (*post)(ser_dev *, DWORD),
               ser_dev *dev);
void uart_deinit(uart_block &u);
void uart_open(uart_block &u, bool fifo);
void uart_close(uart_block &u);
void uart_clear_pending(uart_block &u);
void uart_power_off(uart_block &u);
void uart_power_on(uart_block &u);
// Whether the transmitter has emptied (true also when the card is gone).
bool uart_tx_idle(uart_block &u);
extern const ser_hw_ops kUartOps; // slots 5-29; the card layer fills 0-4, 11 and 12

// The card-services client callback.
STATUS pcmcia_card_callback(UINT32 event, CARD_SOCKET_HANDLE socket, DWORD_PTR data);
CLIENT_CALLBACK pcmcia_card_callback_entry();
