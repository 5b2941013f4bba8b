// Hardware faults as exception records.
//
// The filter is called from the signal handler of the faulting thread. Before it runs, the
// handlers that were installed before ours (the default action, or a sanitizer's) are put back, so
// that returning from the handler re-executes the faulting instruction under them and the process
// ends as it would have without us. An alarm bounds the filter: a report that blocks (for example
// on a lock the faulting thread held) cannot keep the process alive.
//
// The handler runs on an alternate signal stack of the faulting thread, so that a thread whose own
// stack has overflowed can still be reported: every platform thread gets one when it starts, and
// the thread that installs the filter gets one then.

#include "ce/except.h"
#include "kernel_internal.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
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

// Room for the report on the alternate stack (the error log is written from there), with a
// page below it that stays unmapped so that an overflow of the handler itself faults.
constexpr std::size_t kAltStackSize = 256 * 1024;
// How far around the lowest address of a thread's stack a bad access counts as an overflow: a
// frame may reach beyond the guard page, and the main thread's stack end is only approximate.
constexpr std::uintptr_t kOverflowReach = 1024 * 1024;

// Where the calling thread's stack ends (0 when unknown). Plain values, so that the signal handler
// reads them without running any initialisation.
thread_local std::uintptr_t t_stack_low = 0;

// The calling thread's alternate signal stack; put back to what was there before when the thread
// ends.
struct AltStack {
    void *mapping = nullptr;
    std::size_t mapped = 0;
    stack_t previous{};
    ~AltStack() {
        if (!mapping)
            return;
        sigaltstack(&previous, nullptr);
        munmap(mapping, mapped);
    }
};

std::uintptr_t stack_pointer(const void *uc) {
    [[maybe_unused]] const auto *ctx = static_cast<const ucontext_t *>(uc);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(ctx->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(ctx->uc_mcontext.sp);
#else
    return 0;
#endif
}

bool near_stack_end(std::uintptr_t a) {
    return a + kOverflowReach >= t_stack_low && a < t_stack_low + kOverflowReach / 16;
}

// A bad access just below the end of the thread's own stack, made with the stack pointer there.
bool is_stack_overflow(const siginfo_t *si, const void *uc) {
    if (t_stack_low == 0)
        return false;
    const std::uintptr_t sp = stack_pointer(uc);
    return near_stack_end(reinterpret_cast<std::uintptr_t>(si->si_addr)) &&
           (sp == 0 || near_stack_end(sp));
}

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
        if (sig == SIGSEGV && is_stack_overflow(si, uc)) {
            rec.ExceptionCode = EXCEPTION_STACK_OVERFLOW;
        } else if (sig == SIGSEGV) {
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

void ce::detail::fault_stack_prepare() {
    thread_local AltStack alt;
    if (alt.mapping || t_stack_low != 0)
        return;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0)
            t_stack_low = reinterpret_cast<std::uintptr_t>(low);
        pthread_attr_destroy(&attr);
    }
    stack_t current{};
    sigaltstack(nullptr, &current);
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize)
        return; // one that is large enough is in place already
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *m = mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED)
        return; // the thread's faults are then reported unless its stack is what overflowed
    mprotect(m, page, PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<char *>(m) + page;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, &alt.previous) != 0) {
        munmap(m, kAltStackSize + page);
        return;
    }
    alt.mapping = m;
    alt.mapped = kAltStackSize + page;
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    if (filter)
        ce::detail::fault_stack_prepare();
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
