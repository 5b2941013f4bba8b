/*
 * Wraps platform file handles so that callers get a plain true or false. Opening turns the mode
 * bits into access and creation flags and hands back a handle, which the caller passes to the read
 * and write calls and finally closes. A transfer counts as successful only when it is complete.
 */
#include "PLM/PLM_FileStream.h"

#include "TSK/tsk.h"
#include "TSK/tsk_ui.h"
#include "ce/files.h"
#include "ce/kernel.h"

bool PLM_file_strm_opn(HANDLE *handle, const char *path, std::uint8_t mode) {
    if (!handle)
        tsk_assert_fail(__FILE__, __LINE__);
    *handle = INVALID_HANDLE_VALUE;
    DWORD access = 0;
    if (mode & PLM_FILE_READ_WRITE)
        access = GENERIC_READ | GENERIC_WRITE;
    else if (mode & PLM_FILE_READ)
        access = GENERIC_READ;
    // Write access is added to what was chosen above, so 0x10 with 0x80 opens for both reading and
    // writing.
    if (mode & PLM_FILE_WRITE)
        access |= GENERIC_WRITE;
    const DWORD creation = (mode & PLM_FILE_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;

    WCHAR *wide = tsk_ui_to_wide(path);
    const HANDLE h =
        CreateFileW(wide, access, 0, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    delete[] wide;
    if (h == INVALID_HANDLE_VALUE)
        return false;
    if (mode & PLM_FILE_APPEND)
        SetFilePointer(h, 0, nullptr, FILE_END);
    *handle = h;
    return true;
}

bool PLM_file_strm_rd(HANDLE handle, void *buffer, std::uint32_t n) {
    DWORD got = 0;
    // ReadFile also succeeds at the end of the file with fewer bytes, so the count decides: 10 of
    // 16 bytes gives false.
    return ReadFile(handle, buffer, n, &got, nullptr) && got == n;
}

bool PLM_file_strm_wrt(HANDLE handle, const void *buffer, std::uint32_t n) {
    DWORD done = 0;
    if (WriteFile(handle, buffer, n, &done, nullptr) && done == n)
        return true;
    err_log("PLM_file_strm_wrt: Error %d writing %d bytes to file.",
            static_cast<int>(GetLastError()), static_cast<int>(n));
    return false;
}

void PLM_file_strm_cls(HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}
