// Assertions and the reports of exceptions that end a task or a guarded operation.

#include "TSK/tsk_int.h"
#include "TSK/tsk_ui.h"
#include "UTL/utl.h"
#include "gwe/window.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Size of the box and log texts built on the stack; snprintf cuts a longer message at 1023
// characters and still terminates it.
constexpr std::size_t kTextSize = 1024;
constexpr std::uint16_t kEventTaskException = 17;

// Set while this thread produces an assertion report: an assertion raised meanwhile (for example
// inside the error log) is dropped instead of recursing.
thread_local bool t_reporting = false;

// Clears the flag rather than restoring its old value, which is enough because tsk_assert_report
// returns or throws before making a second guard on the same thread.
struct ReportGuard {
    ReportGuard() { t_reporting = true; }
    ~ReportGuard() { t_reporting = false; }
};

struct CodeText {
    DWORD code;
    const char *text;
};

// Each text ends in "at " because tsk_report_exception appends "program address ..." to it. Access
// violations have no entry: they are worded separately, with the data address.
constexpr CodeText kCodeTexts[] = {
    {EXCEPTION_GUARD_PAGE, "Guard page at "},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "Data type misalignment at "},
    {EXCEPTION_BREAKPOINT, "Breakpoint at "},
    {EXCEPTION_SINGLE_STEP, "Single step at "},
    {EXCEPTION_IN_PAGE_ERROR, "In page error at "},
    {EXCEPTION_INVALID_HANDLE, "Invalid handle at "},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "Illegal instruction at "},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "Non-continuable exception at "},
    {EXCEPTION_INVALID_DISPOSITION, "Invalid disposition at "},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "Array bounds exceeded at "},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "Float denormal operand at "},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "Float divide by zero at "},
    {EXCEPTION_FLT_INEXACT_RESULT, "Float inexact result at "},
    {EXCEPTION_FLT_INVALID_OPERATION, "Float invalid operation at "},
    {EXCEPTION_FLT_OVERFLOW, "Float overflow at "},
    {EXCEPTION_FLT_STACK_CHECK, "Float stack check at "},
    {EXCEPTION_FLT_UNDERFLOW, "Float underflow at "},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "Integer divide by zero at "},
    {EXCEPTION_INT_OVERFLOW, "Integer overflow at "},
    {EXCEPTION_PRIV_INSTRUCTION, "Privileged instruction at "},
    {EXCEPTION_STACK_OVERFLOW, "Stack overflow at "},
};

// Blocks the calling thread until the box is dismissed. The wide copy of the text belongs to this
// function and is freed afterwards.
void show_box(const char *text, const WCHAR *caption) {
    WCHAR *wide = tsk_ui_to_wide(text);
    MessageBoxW(nullptr, wide, caption, MB_OK);
    delete[] wide;
}

// Last-resort filter for the whole process, run on the thread that faulted. It only logs, without
// a box, and its return value lets the process end without the system's own error dialog. A thread
// that is no task is logged as "NULL".
LONG fault_filter(EXCEPTION_POINTERS *info) {
    TCB *me = tsk_get_current();
    tsk_report_exception(info->ExceptionRecord, me ? tsk_task_name(me) : "NULL", nullptr, true);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Read only when the filter is installed or removed, so changing it does not affect a filter
// already in place.
bool g_fault_reports = true;

} // namespace

// The utilities report their programming errors as the task layer's own assertions; registered
// as the program starts, before any task runs. Every program that links this module links this
// file (src/CMakeLists.txt names the flag to the linker).
extern "C" const bool tessel_tsk_utl_hook_set = [] {
    // The hook does not return to the failing utility, since tsk_assert_fail throws through it.
    utl_set_fail_hook([](const char *file, int line) { tsk_assert_fail(file, line); });
    return true;
}();

// A fatal report always ends in a throw, even when a nested one is dropped; a non-fatal one
// returns to the caller.
void tsk_assert_report(const char *file, int line, int fatal) {
    if (t_reporting) {
        if (fatal)
            throw tsk_exception{TSK_EXC_ASSERT};
        return;
    }
    // Read before the logging and formatting calls, which may change the thread's last error.
    const int error = static_cast<int>(GetLastError());
    char box[kTextSize];
    {
        // The guard covers only the formatting and the log. It ends before the box opens, so an
        // assertion raised on this thread while the box is up is reported in full.
        ReportGuard guard;
        const char *name = tsk_get_name(tsk_get_current());
        std::snprintf(box, sizeof box, "Assert failed at %s : %d with error %d", file, line, error);
        err_log("ERROR: Assert failed at %s : %d in %s with error %d", file, line, name, error);
    }
    MessageBeep(MB_ICONEXCLAMATION);
    if (fatal) {
        show_box(box, u"Assertion Failed");
        throw tsk_exception{TSK_EXC_ASSERT};
    }
}

int tsk_assert_fail(const char *file, int line) {
    tsk_assert_report(file, line, 1);
    throw tsk_exception{TSK_EXC_ASSERT}; // not reached: the report raises
}

// Logs and beeps but shows no box, then returns 0 so that the caller carries on.
int tsk_assert_warn(const char *file, int line) {
    tsk_assert_report(file, line, 0);
    return 0;
}

// The name must not be null, as it is both printed and compared; callers pass "NULL" as text
// instead. The message is always logged, and no_box suppresses only the box.
void tsk_report_exception(const EXCEPTION_RECORD *rec, const char *name, const WCHAR *context,
                          bool no_box) {
    char head[128];
    const DWORD code = rec->ExceptionCode;
    if (code == EXCEPTION_ACCESS_VIOLATION) {
        std::snprintf(head, sizeof head, "%s access violation at data address 0x%08" PRIXPTR ".\n",
                      rec->ExceptionInformation[0] ? "Write" : "Read",
                      static_cast<std::uintptr_t>(rec->ExceptionInformation[1]));
    } else {
        // Fallback for a code not in the table: 0xE0000001 gives "Exception: 0xE0000001 at ". A
        // matching entry overwrites it.
        std::snprintf(head, sizeof head, "Exception: 0x%08X at ", static_cast<unsigned>(code));
        for (const CodeText &c : kCodeTexts)
            if (c.code == code)
                std::snprintf(head, sizeof head, "%s", c.text);
    }

    const auto address = reinterpret_cast<std::uintptr_t>(rec->ExceptionAddress);
    char text[kTextSize];
    if (context) {
        char *ctx = tsk_ui_to_ansi(context);
        std::snprintf(text, sizeof text,
                      "%sprogram address 0x%08" PRIXPTR " in background thread %s (%s)", head,
                      address, name, ctx);
        delete[] ctx;
    } else {
        std::snprintf(text, sizeof text,
                      "%sprogram address 0x%08" PRIXPTR " in background thread %s", head, address,
                      name);
    }
    // Passed as an argument, not as the format, because a task name or context may contain a
    // percent sign.
    err_log("%s", text);
    // The map manager's task fails silently apart from the log.
    if (!no_box && std::strcmp(name, "MPM main") != 0)
        show_box(text, u"Win32 Exception");
}

// Chooses the handler in every case, so the exception ends at the caller's guard; only the
// reporting differs. A requested stop is a normal end and leaves no trace.
LONG tsk_exception_report(const EXCEPTION_POINTERS *info, const tsk_task_desc *desc,
                          const WCHAR *context, int no_box) {
    const EXCEPTION_RECORD *rec = info->ExceptionRecord;
    if (rec->ExceptionCode == TSK_EXC_STOP)
        return EXCEPTION_EXECUTE_HANDLER;
    if (rec->ExceptionCode == TSK_EXC_ASSERT) {
        // The assertion itself has been reported already.
        tsk_ui_post_event(kEventTaskException);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    const char *name = desc && desc->info && desc->info->name ? desc->info->name : "NULL";
    tsk_report_exception(rec, name, context, no_box != 0);
    return EXCEPTION_EXECUTE_HANDLER;
}

// With no task description to take a name from, the report names the thread "NULL", and only the
// context tells where it came from.
LONG tsk_exception_filter_ui(const EXCEPTION_POINTERS *info, const WCHAR *context, int no_box) {
    return tsk_exception_report(info, nullptr, context, no_box);
}

void tsk_fault_reports(bool on) {
    g_fault_reports = on;
}

// Removal always goes through, even with reports switched off, so a filter installed earlier
// cannot get stuck. Only installing depends on the switch.
void tsk_fault_reports_install(bool install) {
    if (g_fault_reports || !install)
        SetUnhandledExceptionFilter(install ? fault_filter : nullptr);
}
