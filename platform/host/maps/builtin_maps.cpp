#include "host/builtin_maps.h"

#include "ce/device.h"
#include "ce/files.h"
#include "ce/kernel.h"

#include "host/log.h"

#include <fstream>
#include <iterator>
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

// The voice clips of the source tree (data/voice/<folder word>/*.WAV) into "\Morvex Kez\Voice\"
// of a new device. Without them the program beeps instead of speaking, so a missing folder is
// only logged.
void put_voices() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path src = TESSEL_VOICE_DIR;
    if (!fs::is_directory(src, ec)) {
        host::log("device: no voice clips at " + src.string());
        return;
    }
    CreateDirectoryW(u"\\Morvex Kez", nullptr);
    CreateDirectoryW(u"\\Morvex Kez\\Voice", nullptr);
    for (const fs::directory_entry &voice : fs::directory_iterator(src, ec)) {
        if (!voice.is_directory(ec))
            continue;
        const std::u16string dir = u"\\Morvex Kez\\Voice\\" + voice.path().filename().u16string();
        CreateDirectoryW(dir.c_str(), nullptr);
        for (const fs::directory_entry &clip : fs::directory_iterator(voice.path(), ec)) {
            if (!clip.is_regular_file(ec))
                continue;
            std::ifstream in(clip.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            const std::u16string path = dir + u"\\" + clip.path().filename().u16string();
            const std::u16string tmp = path + u"~";
            if (!put(tmp.c_str(), path.c_str(),
                     {reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()}))
                host::log("device: cannot write the voice clip " + clip.path().string());
        }
    }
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
    put_voices();
    return true;
}

} // namespace host
