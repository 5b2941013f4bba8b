// Hardware faults as exception records.
//
// The filter is called from the signal handler of the faulting thread. Before it runs, the
// handlers that were installed before ours (the default action, or a sanitizer's) are put back, so
// that returning from the handler re-executes the faulting instruction under them and the process
// ends as it would have without us. An alarm bounds the filter: a report that blocks (for example
// on a lock the faulting thread held) cannot keep the process alive.

#include "ce/except.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr unsigned kFilterSeconds = 10;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
struct sigaction g_previous[kSignalCount];
bool g_installed = false;
std::atomic_flag g_reporting = ATOMIC_FLAG_INIT;

void restore_previous() {
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
}

void *program_address([[maybe_unused]] const siginfo_t *si, const void *uc) {
    const auto *ctx = static_cast<const ucontext_t *>(uc);
#if defined(__x86_64__)
    return reinterpret_cast<void *>(ctx->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void *>(ctx->uc_mcontext.pc);
#else
    (void)ctx;
    return si->si_addr;
#endif
}

bool is_write(const void *uc) {
#if defined(__x86_64__)
    // Bit 1 of the page-fault error code is set for a write.
    return (static_cast<const ucontext_t *>(uc)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)uc;
    return false;
#endif
}

DWORD exception_code(int sig, int code) {
    switch (sig) {
    case SIGSEGV:
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                        : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV:
            return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
            return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND:
            return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES:
            return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB:
            return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default:
            return EXCEPTION_FLT_INVALID_OPERATION;
        }
    }
    return EXCEPTION_NONCONTINUABLE_EXCEPTION;
}

void on_fault(int sig, siginfo_t *si, void *uc) {
    restore_previous();
    LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    if (filter && !g_reporting.test_and_set()) {
        EXCEPTION_RECORD rec;
        std::memset(&rec, 0, sizeof rec);
        rec.ExceptionCode = exception_code(sig, si->si_code);
        rec.ExceptionAddress = program_address(si, uc);
        if (sig == SIGSEGV) {
            rec.NumberParameters = 2;
            rec.ExceptionInformation[0] = is_write(uc) ? 1 : 0;
            rec.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(si->si_addr);
        }
        EXCEPTION_POINTERS ptrs{&rec, nullptr};
        alarm(kFilterSeconds);
        filter(&ptrs);
    }
    // A signal that was sent rather than caused by an instruction does not come back by itself.
    if (si->si_code <= 0)
        raise(sig);
}

} // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
    if (filter && !g_installed) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_fault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < kSignalCount; ++i)
            sigaction(kSignals[i], &sa, &g_previous[i]);
        g_installed = true;
    } else if (!filter && g_installed) {
        restore_previous();
        g_installed = false;
    }
    return previous;
}
