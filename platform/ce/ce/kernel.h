// Kernel services: handles, threads, synchronisation, thread-local storage, interlocked
// operations, last error, tick count and performance counter.
#pragma once

#include "ce/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
inline constexpr DWORD TLS_MINIMUM_AVAILABLE = 64;

// Thread priority levels: 0 is the highest, 7 the lowest.
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 0;
inline constexpr int THREAD_PRIORITY_HIGHEST = 1;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 2;
inline constexpr int THREAD_PRIORITY_NORMAL = 3;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = 4;
inline constexpr int THREAD_PRIORITY_LOWEST = 5;
inline constexpr int THREAD_PRIORITY_ABOVE_IDLE = 6;
inline constexpr int THREAD_PRIORITY_IDLE = 7;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7fffffff;

// Handles
BOOL CloseHandle(HANDLE h);

// Threads
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attrs, DWORD stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, LPDWORD thread_id);
DWORD ResumeThread(HANDLE thread);
DWORD SuspendThread(HANDLE thread);
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
int GetThreadPriority(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
// There is no forced termination here: the thread is marked abandoned and keeps running until it
// unwinds by itself. Its handle is signalled only when it really ends.
BOOL TerminateThread(HANDLE thread, DWORD exit_code);
void Sleep(DWORD ms);

// Events
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attrs, BOOL manual_reset, BOOL initial_state,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);

// Mutexes and semaphores
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attrs, BOOL initial_owner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attrs, LONG initial, LONG maximum, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE sem, LONG release, LPLONG previous);

// Waits
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
// Only wait-any is supported, as on the handheld: wait_all must be FALSE.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD ms);

// Critical sections (recursive, owned by the entering thread).
struct CRITICAL_SECTION {
    void *impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION *;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);

// Thread-local storage
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);

// Interlocked operations
LONG InterlockedIncrement(LONG volatile *target);
LONG InterlockedDecrement(LONG volatile *target);
LONG InterlockedExchange(LONG volatile *target, LONG value);
LONG InterlockedExchangeAdd(LONG volatile *target, LONG value);
LONG InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand);
LPVOID InterlockedExchangePointer(LPVOID volatile *target, LPVOID value);
LPVOID InterlockedCompareExchangePointer(LPVOID volatile *target, LPVOID exchange,
                                         LPVOID comparand);

// Last error
DWORD GetLastError();
void SetLastError(DWORD error);

// Processor time of a thread, in 100-ns units. Only the calling thread (GetCurrentThread) can
// be asked; creation and exit times are not kept and read as 0. On the virtual clock the user
// time is what the test charged to the thread (ce::clock::charge_thread_time).
BOOL GetThreadTimes(HANDLE thread, FILETIME *creation, FILETIME *exit, FILETIME *kernel,
                    FILETIME *user);

// Time base
DWORD GetTickCount();
BOOL QueryPerformanceCounter(LARGE_INTEGER *count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency);

namespace ce {

// True when the calling thread was given up on through TerminateThread; the task layer unwinds
// such a thread at its next wait.
bool current_thread_abandoned();
bool thread_abandoned(HANDLE thread);

// How many threads are asleep in a wait on kernel objects (for tests that must know that a
// thread has reached its wait).
int object_waiters();

// Blocks (in real time, at most limit_ms) until the thread waits in the kernel or has ended; false
// at the limit. A harness that hands a thread new work and then moves the virtual clock waits for
// this first: a clock moved while the thread is still on its way into a timed wait would pass that
// wait's deadline by.
bool wait_until_thread_waits(HANDLE thread, std::uint64_t limit_ms = 5000);

// A manual-reset event of the calling thread that is signalled when the thread ends, and whose
// handle is closed then (made on first call; the same handle for the thread's whole life). A wait
// on it ends with the thread, or fails once the thread is gone. Handle values are multiples of four
// and never used twice, so the handle also names the thread for good.
HANDLE thread_end_handle();

} // namespace ce
