// The card's private control codes: receiver power and reset, and the NAND flash regions.

#include "HWM/hwm.h"
#include "MDD/mdd.h"
#include "PDD/pdd.h"
#include "holmar.h"

#include <atomic>
#include <cstring>

namespace {

// Carries out the card's own control codes: it switches and resets the receiver through control
// bits, and reads, writes, erases, resizes and tests NAND regions through the hwm calls.
// COM_IOControl passes a code to mdd_card_ioctl, which checks the buffers, takes the NAND mutex
// for every code but the ID query, and turns a region status into TRUE or a last error. One mutex
// serves all devices and is counted per COM_Init, so creation and closing must stay paired.
std::atomic<HANDLE> g_nand_mutex{nullptr};
std::atomic<int> g_nand_users{0};

constexpr BYTE kOffPacket1[] = {0x10, 0x1C, 0x02, 0x00, 0x00, 0xD2, 0x10, 0x03};
constexpr BYTE kOffPacket2[] = {0x10, 0x2F, 0x01, 0x0A, 0xC6, 0x10, 0x03};

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Holds the NAND mutex for one control code; a failed wait or release is reported and the code
// goes on.
class NandHold {
public:
    // A Win32 mutex belongs to the thread that took it, so this object has to stay a local
    // variable: the release then runs on the same thread, on every return path.
    NandHold() {
        if (WaitForSingleObject(mdd_nand_mutex(), INFINITE) != WAIT_OBJECT_0)
            drv_assert_fail("Holmar/MDD", __LINE__);
    }
    ~NandHold() {
        if (!ReleaseMutex(mdd_nand_mutex()))
            drv_assert_fail("Holmar/MDD", __LINE__);
    }
    NandHold(const NandHold &) = delete;
    NandHold &operator=(const NandHold &) = delete;
};

// Last errors for the NAND statuses, by code (status 1, status 2, any other).
struct StatusErrors {
    DWORD one, two, other;
};

// Status 0 leaves the last error alone. With {27, ERROR_TIMEOUT, 29}, status 2 gives FALSE with
// ERROR_TIMEOUT, while 3 and 6 both give 29.
BOOL nand_status(int status, StatusErrors e) {
    if (status == 0)
        return TRUE;
    return fail(status == 1 ? e.one : status == 2 ? e.two : e.other);
}

constexpr std::uint32_t kBackupMarkAt = 2048;
constexpr std::uint16_t kBackupMark = 0xAA55;

int write_backup_mark() {
    // The low byte goes first: 0x55 at offset 2048 and 0xAA at 2049, the order in which the region
    // read puts them together again.
    const BYTE mark[2] = {static_cast<BYTE>(kBackupMark), static_cast<BYTE>(kBackupMark >> 8)};
    return hwm_rgn_write(kRgnBackup, kBackupMarkAt, mark, 2);
}

const WCHAR *resize_failure(int status) {
    switch (status) {
    case 1:
        return u" cfKez NAND Resize: Region not found\r\n";
    case 2:
        return u" cfKez NAND Resize: Info Page Erase Timed out\r\n";
    case 3:
        return u" cfKez NAND Resize: Error writing region info\r\n";
    case 6:
        return u" cfKez NAND Resize: Bad Block Table corrupt\r\n";
    default:
        return u" cfKez NAND Resize: failed\r\n";
    }
}

std::uint32_t le32(const BYTE *p) {
    // Built byte by byte, so the input needs no alignment. Each byte is widened before its shift,
    // which keeps a top byte of 0x80 or more unsigned. Bytes 00 08 00 00 give 2048.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

} // namespace

void mdd_create_nand_mutex() {
    if (g_nand_users++ == 0)
        g_nand_mutex = CreateMutexW(nullptr, FALSE, nullptr);
}

void mdd_close_nand_mutex() {
    if (--g_nand_users == 0) {
        HANDLE h = g_nand_mutex.exchange(nullptr);
        if (h)
            CloseHandle(h);
    }
}

HANDLE mdd_nand_mutex() {
    return g_nand_mutex;
}

void mdd_send_receiver_off(ser_open *open) {
    // The port must still count as open here, because tx_pump drops a request once no open is
    // left.
    mdd_write(open, kOffPacket1, sizeof kOffPacket1);
    mdd_write(open, kOffPacket2, sizeof kOffPacket2);
    Sleep(200);
}

BOOL mdd_card_ioctl(ser_open *open, DWORD code, const BYTE *in, DWORD in_size, BYTE *out,
                    DWORD out_size, DWORD *returned) {
    void *hw = open->dev->hw_ctx;
    const ser_hw_ops &ops = *open->dev->hw.ops;
    if (code == IOCTL_CARD_NAND_ID) {
        if (!out || out_size < 8)
            return fail(ERROR_INVALID_PARAMETER);
        std::uint32_t id = 0;
        hwm_nand_id(&id);
        // The top byte goes to out[0] and the low 24 bits to out[4] onwards; out[1] to out[3] are
        // not written. An id of 0x12345678 gives 0x12 and the value 0x00345678.
        out[0] = static_cast<BYTE>(id >> 24);
        const std::uint32_t low = id & 0xFFFFFF;
        std::memcpy(out + 4, &low, 4);
        *returned = 8;
        return TRUE;
    }
    NandHold hold;
    switch (code) {
    case IOCTL_CARD_GPS_MODE:
        if (!in || in_size < 1)
            return fail(ERROR_INVALID_PARAMETER);
        if (!pdd_ctl_mapped(hw)) {
            print_message("NAND address of NULL setting GPS mode!");
            return fail(ERROR_INVALID_PARAMETER);
        }
        if (in[0]) {
            ops.clear_break(hw);
            pdd_ctl_change(hw, 0, kCtlReceiverOff);
            Sleep(300);
        } else {
            // The packets go out before the control bit changes and before the break starts, while
            // the receiver can still take them. Switching on undoes the steps in the opposite
            // direction and then allows 300 ms.
            mdd_send_receiver_off(open);
            pdd_ctl_change(hw, kCtlReceiverOff, 0);
            ops.set_break(hw);
        }
        return TRUE;
    case IOCTL_CARD_GPS_RESET:
        if (!in || in_size < 1)
            return fail(ERROR_INVALID_PARAMETER);
        if (!pdd_ctl_mapped(hw)) {
            print_message("NAND address of NULL when resetting SRAM!");
            return fail(ERROR_INVALID_PARAMETER);
        }
        // The reset bit is held for in[0] milliseconds, so the pulse is at most 255 ms, and the
        // NAND mutex stays held throughout.
        pdd_ctl_change(hw, kCtlReceiverReset, 0);
        Sleep(in[0]);
        pdd_ctl_change(hw, 0, kCtlReceiverReset);
        return TRUE;
    case IOCTL_CARD_RGN_READ: {
        if (!in || in_size != 8 || !out || out_size == 0)
            return fail(ERROR_INVALID_PARAMETER);
        const BYTE region = in[4];
        int st = 0;
        if (region == kRgnBackup) {
            // The receiver's backup region is initialised at its first read: erased and marked.
            // A mark that cannot be read counts as missing: the region starts again.
            BYTE mark[2] = {};
            if (hwm_rgn_read(region, kBackupMarkAt, mark, 2) != 0 ||
                (mark[0] | mark[1] << 8) != kBackupMark) {
                st = HWM_erase_rgn(region);
                if (st == 0)
                    st = write_backup_mark();
            }
        }
        if (st == 0)
            st = hwm_rgn_read(region, le32(in), out, out_size);
        if (st == 0)
            *returned = out_size;
        return nand_status(st, {27, 30, 30});
    }
    case IOCTL_CARD_NV_ERASE:
        if (!in || in_size != 8)
            return fail(ERROR_INVALID_PARAMETER);
        return nand_status(hwm_nv_erase(in[4], le32(in)), {27, ERROR_TIMEOUT, 29});
    case IOCTL_CARD_RGN_ERASE:
        if (!in || in_size != 1)
            return fail(ERROR_INVALID_PARAMETER);
        return nand_status(HWM_erase_rgn(in[0]), {27, ERROR_TIMEOUT, 29});
    case IOCTL_CARD_RGN_WRITE: {
        // The 16-byte record, then exactly its length of data (the data travel with the call).
        if (!in || in_size < 16 || in_size - 16 != le32(in + 8))
            return fail(ERROR_INVALID_PARAMETER);
        const std::uint32_t length = le32(in + 8);
        const BYTE region = in[12];
        int st = hwm_rgn_write(region, le32(in), in + 16, length);
        // The mark is written again after the data, because the next read erases the backup region
        // if it finds the mark missing.
        if (st == 0 && region == kRgnBackup)
            st = write_backup_mark();
        if (st == 0)
            *returned = length;
        return nand_status(st, {27, 29, 29});
    }
    case IOCTL_CARD_RGN_RESIZE: {
        if (!in || in_size != 8)
            return fail(ERROR_INVALID_PARAMETER);
        const int st = HWM_resize_nand_rgn(in[4], le32(in));
        if (st != 0)
            drv_log(resize_failure(st));
        return nand_status(st, {27, ERROR_TIMEOUT, 29});
    }
    case IOCTL_CARD_RGN_SIZE: {
        if (!in || in_size != 1 || !out || out_size != 4)
            return fail(ERROR_INVALID_PARAMETER);
        std::uint32_t size = 0;
        const int st = hwm_rgn_size(in[0], &size);
        if (st == 0) {
            std::memcpy(out, &size, 4);
            *returned = 4;
        }
        return nand_status(st, {27, 31, 31});
    }
    case IOCTL_CARD_NAND_TEST: {
        if (!out || out_size != 1)
            return fail(ERROR_INVALID_PARAMETER);
        BYTE passed = 0;
        hwm_nand_test(&passed);
        out[0] = passed;
        *returned = 1;
        return TRUE;
    }
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
}
