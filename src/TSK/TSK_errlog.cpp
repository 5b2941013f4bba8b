// The error log "\Morvex\ERRLOG.TXT": one printf-style entry per call, each with a header that
// stamps the local time, the free physical memory and the program version. The file is opened and
// closed per entry, so that it can be read between entries, and is kept below about 500 KB.

#include "TSK/tsk_int.h"
#include "ce/files.h"
#include "ce/system.h"
#include "ce/time.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr const char *kProgramVersion = "2.90";
constexpr const WCHAR *kLogPath = u"\\Morvex\\ERRLOG.TXT";
constexpr DWORD kTrimAbove = 512000;
constexpr DWORD kTrimTo = 307200;
constexpr std::size_t kLineSize = 1024;

struct LogSection {
    LogSection() { InitializeCriticalSection(&cs); }
    CRITICAL_SECTION cs;
};

CRITICAL_SECTION *log_section() {
    // Lives for the whole process: tasks may log while the program ends.
    static LogSection *s = new LogSection;
    return &s->cs;
}

// Entered with tracking, so that a task stopped while it writes gives the section back.
class SectionLock {
public:
    SectionLock() { tsk_crit_enter(log_section(), 1); }
    ~SectionLock() { tsk_crit_leave(log_section(), 1); }
    SectionLock(const SectionLock &) = delete;
    SectionLock &operator=(const SectionLock &) = delete;
};

class File {
public:
    File()
        : h(CreateFileW(kLogPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~File() {
        if (ok())
            CloseHandle(h);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    void write(const char *p, std::size_t n) {
        DWORD done = 0;
        WriteFile(h, p, static_cast<DWORD>(n), &done, nullptr);
    }
    HANDLE h;
};

// Cuts the file to its newest kTrimTo bytes, block by block from the front.
void trim(File &f, DWORD length) {
    char block[kLineSize];
    for (DWORD k = 0; k < kTrimTo; k += kLineSize) {
        DWORD got = 0;
        SetFilePointer(f.h, static_cast<LONG>(length - kTrimTo + k), nullptr, FILE_BEGIN);
        ReadFile(f.h, block, kLineSize, &got, nullptr);
        SetFilePointer(f.h, static_cast<LONG>(k), nullptr, FILE_BEGIN);
        f.write(block, got);
    }
    SetFilePointer(f.h, static_cast<LONG>(kTrimTo), nullptr, FILE_BEGIN);
    SetEndOfFile(f.h);
}

// snprintf's result clamped to what was stored: an over-long line is cut.
std::size_t stored(int n, std::size_t room) {
    if (n < 0)
        return 0;
    return static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
}

} // namespace

void err_log(const char *format, ...) {
    SectionLock lock;
    File f;
    if (!f.ok())
        return; // the log is itself the reporting channel: nowhere to report this

    const DWORD length = GetFileSize(f.h, nullptr);
    if (length != INVALID_FILE_SIZE && length > kTrimAbove)
        trim(f, length);
    SetFilePointer(f.h, 0, nullptr, FILE_END);

    MEMORYSTATUS mem{};
    mem.dwLength = sizeof mem;
    GlobalMemoryStatus(&mem);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The header line and the entry go out in one write: a reader between entries never sees a
    // header without its entry, and each write costs a round to the file system.
    char entry[2 * kLineSize];
    int n = std::snprintf(entry, kLineSize, "[%d/%d/%02d %02d:%02d:%02d %dKB %s]\r\n", now.wMonth,
                          now.wDay, now.wYear % 100, now.wHour, now.wMinute, now.wSecond,
                          static_cast<int>(mem.dwAvailPhys >> 10), kProgramVersion);
    const std::size_t header = stored(n, kLineSize);

    // Room is kept for the line end.
    char *line = entry + header;
    va_list args;
    va_start(args, format);
    n = std::vsnprintf(line, kLineSize - 2, format, args);
    va_end(args);
    std::size_t len = stored(n, kLineSize - 2);
    line[len++] = '\r';
    line[len++] = '\n';
    f.write(entry, header + len);
}
