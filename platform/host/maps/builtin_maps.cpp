#include "host/builtin_maps.h"

#include "ce/device.h"
#include "ce/files.h"
#include "ce/kernel.h"

#include <string>
#include <system_error>

// The images as the build made them, taken in whole.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    "tessel_builtin_base_begin:\n"
    ".incbin \"" TESSEL_MAPS_DIR "/ZORMBMAP.IMG\"\n"
    "tessel_builtin_base_end:\n"
    ".balign 16\n"
    "tessel_builtin_detail_begin:\n"
    ".incbin \"" TESSEL_MAPS_DIR "/ZORMSUPP.IMG\"\n"
    "tessel_builtin_detail_end:\n"
    ".popsection\n");
extern "C" const std::uint8_t tessel_builtin_base_begin[], tessel_builtin_base_end[];
extern "C" const std::uint8_t tessel_builtin_detail_begin[], tessel_builtin_detail_end[];

namespace host {

namespace {

// Writes a file of the device through a temporary file and a rename, so that a start that is
// cut off leaves no half-written image.
bool put(const char16_t *tmp, const char16_t *path, std::span<const std::uint8_t> bytes) {
    HANDLE f =
        CreateFileW(tmp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(f);
    if (!ok || !MoveFileW(tmp, path)) {
        DeleteFileW(tmp);
        return false;
    }
    return true;
}

} // namespace

std::span<const std::uint8_t> builtin_base_map() {
    return {tessel_builtin_base_begin, tessel_builtin_base_end};
}

std::span<const std::uint8_t> builtin_detail_map() {
    return {tessel_builtin_detail_begin, tessel_builtin_detail_end};
}

bool open_device_with_maps(const std::filesystem::path &dir, std::string *error) {
    std::error_code ec;
    const bool fresh = !std::filesystem::exists(std::filesystem::symlink_status(dir, ec));
    if (!ce::device::open(dir)) {
        if (error)
            *error = "cannot make the device folder " + dir.string();
        return false;
    }
    if (!fresh)
        return true;
    CreateDirectoryW(u"\\Morvex", nullptr);
    if (!put(u"\\Morvex\\ZORMBMAP.IM~", u"\\Morvex\\ZORMBMAP.IMG", builtin_base_map()) ||
        !put(u"\\Morvex\\ZORMSUPP.IM~", u"\\Morvex\\ZORMSUPP.IMG", builtin_detail_map())) {
        if (error)
            *error = "cannot write the maps into " + dir.string();
        return false;
    }
    return true;
}

} // namespace host
