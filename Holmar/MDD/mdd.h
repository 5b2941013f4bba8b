// The serial stream layer of the card driver: device and open records, the receive ring, the
// transmit path, comm events and the hardware operations table it drives.
#pragma once

#include "ce/kernel.h"
#include "ce/serial.h"
#include "ce/types.h"

#include <atomic>
#include <cstdint>

struct ser_dev;

// The hardware operations (slots 0-29), implemented by the UART and card-services layer.
struct ser_hw_ops {
    void *(*init)(const WCHAR *key, ser_dev *dev, struct ser_hw_obj *obj);
    BOOL (*post_init)(void *ctx);
    void (*deinit)(void *ctx);
    BOOL (*open)(void *ctx);
    int (*close)(void *ctx);
    DWORD (*intr_kind)(void *ctx);
    DWORD (*rx)(void *ctx, BYTE *buf, DWORD *count);
    void (*tx)(void *ctx, const BYTE *data, DWORD *count);
    void (*modem_change)(void *ctx);
    void (*line_change)(void *ctx);
    DWORD (*rx_hint)(void *ctx);
    void (*power_off)(void *ctx);
    void (*power_on)(void *ctx);
    void (*clear_dtr)(void *ctx);
    void (*set_dtr)(void *ctx);
    void (*clear_rts)(void *ctx);
    void (*set_rts)(void *ctx);
    BOOL (*ir_on)(void *ctx, DWORD baud);
    BOOL (*ir_off)(void *ctx);
    void (*clear_break)(void *ctx);
    void (*set_break)(void *ctx);
    BOOL (*xmit_char)(void *ctx, BYTE c);
    DWORD (*status)(void *ctx, COMSTAT *stat);
    void (*reset)(void *ctx);
    void (*modem_status)(void *ctx, DWORD *status);
    void (*props)(void *ctx, COMMPROP *props);
    void (*purge)(void *ctx, DWORD flags);
    BOOL (*set_dcb)(void *ctx, const DCB *dcb);
    void (*set_timeouts)(void *ctx, const COMMTIMEOUTS *t);
    BOOL(*ioctl)
    (void *ctx, DWORD code, const BYTE *in, DWORD in_size, BYTE *out, DWORD out_size,
     DWORD *returned);
};

// Interrupt kinds of slot 5
inline constexpr DWORD kIntrLine = 1, kIntrRx = 2, kIntrTx = 4, kIntrModem = 8;

struct ser_hw_obj {
    DWORD flags = 0; // no dispatch thread: card services deliver the interrupt
    DWORD sys_intr = 0;
    const ser_hw_ops *ops = nullptr;
};

// Flow and abort flags
inline constexpr DWORD kFlowStop = 1u << 0, kFlowSoft = 1u << 1, kFlowHeld = 1u << 2,
                       kFlowXoffSent = 1u << 3, kFlowDtrDropped = 1u << 4,
                       kFlowRtsDropped = 1u << 5, kFlowRxAbort = 1u << 6, kFlowTxAbort = 1u << 7;

struct ser_open {
    ser_dev *dev = nullptr;
    DWORD access = 0;
    DWORD share = 0;
    std::atomic<int> in_use{0};
    CRITICAL_SECTION wait_lock; // guards the wait mask, pending events and the abort flag
    HANDLE wake = nullptr;      // auto-reset; set (not pulsed) so that no event is lost
    DWORD wait_mask = 0;
    DWORD pending = 0;
    bool abort = false;               // ends a wait for events with mask 0
    std::atomic<bool> closing{false}; // ends reads, writes and waits: the open is going
    ser_open *next = nullptr;
};

struct ser_dev {
    CRITICAL_SECTION tx_lock, rx_lock, open_lock, ring_lock, txreq_lock;
    CRITICAL_SECTION dcb_lock; // the DCB is read by the interrupt's event handler too
    ser_hw_obj hw;
    void *hw_ctx = nullptr;
    HANDLE intr_event = nullptr, ended_event = nullptr, rx_event = nullptr, tx_event = nullptr;
    DWORD priority = 103;
    std::atomic<DWORD> tx_queued{0}, dropped{0}, overruns{0}, received{0}, transmitted{0};
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    std::atomic<DWORD> flags{0};
    std::atomic<DWORD> open_count{0};
    std::atomic<DWORD> wait_union{0};
    BYTE *ring = nullptr;
    DWORD ring_size = 0;
    std::atomic<DWORD> ring_read{0}, ring_write{0};
    struct {
        const BYTE *data = nullptr;
        DWORD length = 0, done = 0;
    } txreq;
    ser_open *opens = nullptr;
    ser_open *owner = nullptr; // the open with read or write access
};

// The exports
ser_dev *COM_Init(const WCHAR *key);
BOOL COM_Deinit(ser_dev *dev);
ser_open *COM_Open(ser_dev *dev, DWORD access, DWORD share);
BOOL COM_Close(ser_open *open);
DWORD COM_Read(ser_open *open, void *buffer, DWORD count);
DWORD COM_Write(ser_open *open, const void *data, DWORD count);
DWORD COM_Seek(ser_open *open, LONG amount, DWORD method);
BOOL COM_IOControl(ser_open *open, DWORD code, BYTE *in, DWORD in_size, BYTE *out, DWORD out_size,
                   DWORD *returned);
void COM_PowerDown(ser_dev *dev);
void COM_PowerUp(ser_dev *dev);
BOOL ser_wait_comm_event(ser_open *open, DWORD *mask);

// Called by the hardware layer: the interrupt's event handler and event posting.
void ser_event_handler(ser_dev *dev);
void ser_post_event(ser_dev *dev, DWORD events);

// The hardware object of this driver (the UART behind card services).
const ser_hw_ops *pdd_ops();

// The card's private control codes.
BOOL mdd_card_ioctl(ser_open *open, DWORD code, const BYTE *in, DWORD in_size, BYTE *out,
                    DWORD out_size, DWORD *returned);
// Writes through an open without checking its access (the driver's own packets).
DWORD mdd_write(ser_open *open, const void *data, DWORD count);
// Writes the receiver's two power-off packets through the open (the last close, GPS off).
void mdd_send_receiver_off(ser_open *open);
// The NAND mutex, created by COM_Init.
HANDLE mdd_nand_mutex();
void mdd_create_nand_mutex();
void mdd_close_nand_mutex();

// The driver log: "\Morvex\DRVLOG.TXT".
void drv_log(const WCHAR *format, ...);
void print_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void drv_assert_fail(const char *file, int line);
