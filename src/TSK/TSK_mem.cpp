// Memory handles: heap blocks known by number, owned by a task, with four guard bytes behind the
// usable size that reveal overruns.

#include "TSK/tsk_int.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr std::uint8_t kGuard = 0xAA;
constexpr std::uint32_t kGuardSize = 4;

// The block holds at least size + 4 bytes, the guard starting at block[size]. With a null owner,
// no task's exit clean-up frees it.
struct Handle {
    std::uint8_t *block;
    void (*destroy)(void *);
    std::uint32_t size;
    TCB *owner;
};

// The table and its mutex exist for the whole process.
struct Table {
    TSK_Mutex mutex;
    std::map<tsk_mhndl, Handle> handles;
    // Numbering starts at 1, as 0 stands for no handle.
    tsk_mhndl next = 1;
    void *(*alloc)(std::size_t) = nullptr;
};

Table &table() {
    static Table *t = new Table;
    return *t;
}

// The table's lock is held only for a lookup or a change; no memory-handle call raises the stop,
// so that handles can be freed in any scope.
class MemLock : public tsk_mutex_guard {
public:
    MemLock() : tsk_mutex_guard(&table().mutex, false) {}
};

void *heap_alloc(std::size_t n) {
    auto *alloc = table().alloc;
    return alloc ? alloc(n) : std::malloc(n);
}

// The record of a handle, or null; under the table's lock.
Handle *find(tsk_mhndl h) {
    auto it = table().handles.find(h);
    return it == table().handles.end() ? nullptr : &it->second;
}

void write_guard(std::uint8_t *block, std::uint32_t size) {
    for (std::uint32_t i = 0; i < kGuardSize; ++i)
        block[size + i] = kGuard;
}

} // namespace

// Blocks from this allocator are released with std::free, so it must return memory that std::free
// accepts. Null goes back to malloc.
void tsk_mem_set_allocator(void *(*alloc)(std::size_t)) {
    table().alloc = alloc;
}

tsk_mhndl tsk_mem_alloc(std::uint32_t size, unsigned flags, tsk_mhndl *out) {
    TCB *owner = (flags & TSK_MEM_UNOWNED) ? nullptr : tsk_get_current();
    MemLock lock;
    std::uint32_t current = size;
    auto *block = static_cast<std::uint8_t *>(heap_alloc(std::size_t{current} + kGuardSize));
    // For size 1600 the step is 100, less 4: the retries ask for 1504, 1408 and so on. The limit
    // is tested before the subtraction, so the last try, 352, lies below the quarter of 400. Sizes
    // under 80 are not retried. The size obtained is read with tsk_mem_get_size.
    if (!block && (flags & TSK_MEM_SHRINK)) {
        const std::uint32_t quarter = size / 4;
        const std::uint32_t step = size / 16;
        // A step of four bytes or less would not make the block any smaller.
        while (step > kGuardSize && current >= quarter) {
            current = current - step + kGuardSize;
            block = static_cast<std::uint8_t *>(heap_alloc(std::size_t{current} + kGuardSize));
            if (block)
                break;
        }
    }
    tsk_mhndl h = 0;
    if (block) {
        write_guard(block, current);
        h = table().next++;
        table().handles[h] = Handle{block, nullptr, current, owner};
    }
    if (out)
        *out = h;
    return h;
}

// Nothing is pinned: the pointer holds only until the handle is freed or grown by tsk_mem_realloc.
void *tsk_mem_lock(tsk_mhndl h) {
    MemLock lock;
    const Handle *rec = find(h);
    return rec ? rec->block : nullptr;
}

std::uint32_t tsk_mem_get_size(tsk_mhndl h) {
    MemLock lock;
    const Handle *rec = find(h);
    return rec ? rec->size : 0;
}

// When growing finds no memory, the old block, size and guard stay as they were. The recorded size
// decides, not the room once allocated: going from 100 to 40 and then to 60 moves the block and
// copies 40 bytes.
int tsk_mem_realloc(tsk_mhndl h, std::uint32_t size) {
    MemLock lock;
    Handle *found = find(h);
    if (!found)
        return 0;
    Handle &rec = *found;
    // A smaller size keeps the block where it is; only growing moves it, through the same heap
    // as every other block.
    if (size > rec.size) {
        auto *p = static_cast<std::uint8_t *>(heap_alloc(std::size_t{size} + kGuardSize));
        if (!p)
            return 0;
        std::memcpy(p, rec.block, rec.size);
        std::free(rec.block);
        rec.block = p;
    }
    rec.size = size;
    write_guard(rec.block, size);
    return 1;
}

void tsk_mem_free(tsk_mhndl *h) {
    if (!h)
        return;
    Handle rec;
    {
        MemLock lock;
        auto it = table().handles.find(*h);
        if (it == table().handles.end()) {
            *h = 0;
            return;
        }
        rec = it->second;
        // Once out of the table the record belongs to this call alone: a second free finds
        // nothing, and the destroy function and the log run without the table's lock.
        table().handles.erase(it);
    }
    if (rec.destroy)
        rec.destroy(rec.block);
    for (std::uint32_t i = 0; i < kGuardSize; ++i) {
        if (rec.block[rec.size + i] != kGuard) {
            // The report still needs the number, so *h is cleared only at the end.
            err_log("%s mhndl %u of size %u buffer overrun!", tsk_get_name(rec.owner), *h,
                    rec.size);
            tsk_assert_warn(__FILE__, __LINE__);
        }
    }
    std::free(rec.block);
    *h = 0;
}

void tsk_mem_set_destroy(tsk_mhndl h, void (*destroy)(void *)) {
    MemLock lock;
    if (Handle *rec = find(h))
        rec->destroy = destroy;
}

void tsk_mem_set_owner(tsk_mhndl h, TCB *owner) {
    MemLock lock;
    if (Handle *rec = find(h))
        rec->owner = owner;
}

// A null target leaves the caller's blocks without an owner, so that they outlive the task.
void tsk_mem_give_all(TCB *target) {
    TCB *me = tsk_get_current();
    if (!me || (target && !tsk_is_task(target)))
        tsk_assert_fail(__FILE__, __LINE__);
    MemLock lock;
    for (auto &[number, rec] : table().handles)
        if (rec.owner == me)
            rec.owner = target;
}

void tsk_msg_send_mem(TCB *tcb, const void *msg, unsigned count, const tsk_mhndl *handles) {
    {
        MemLock lock;
        for (unsigned i = 0; i < count; ++i) {
            if (Handle *rec = find(handles[i]))
                rec->owner = tcb;
        }
    }
    // Ownership has moved by now, so the receiver owns the blocks before it can read their
    // numbers. The table's lock is given up first because tsk_msg_send takes the control mutex,
    // while a thread's exit clean-up holds that mutex when it takes the table's lock.
    tsk_msg_send(tcb, msg);
}

// Works on a copy of the record so that the report runs without the table's lock; the block must
// not be freed meanwhile. For size 16, a damaged first guard byte is reported as index 16.
void tsk_mem_check(tsk_mhndl h) {
    Handle rec;
    {
        MemLock lock;
        const Handle *found = find(h);
        if (!found)
            return;
        rec = *found;
    }
    for (std::uint32_t i = 0; i < kGuardSize; ++i) {
        if (rec.block[rec.size + i] != kGuard) {
            err_log("Buffer %d of size %d owned by task %s with destroy func 0x%08" PRIXPTR
                    " was overrun at index %d",
                    static_cast<int>(h), static_cast<int>(rec.size), tsk_get_name(rec.owner),
                    reinterpret_cast<std::uintptr_t>(rec.destroy), static_cast<int>(rec.size + i));
            tsk_assert_fail(__FILE__, __LINE__);
        }
    }
}

// The numbers are collected first, since tsk_mem_free erases from the map being walked. A handle
// that a destroy function frees meanwhile is simply not found.
void tsk_mem_free_task(TCB *tcb) {
    std::vector<tsk_mhndl> owned;
    {
        MemLock lock;
        for (const auto &[number, rec] : table().handles)
            if (rec.owner == tcb)
                owned.push_back(number);
    }
    for (tsk_mhndl h : owned)
        tsk_mem_free(&h);
}

void tsk_mem_free_all() {
    // The lock is taken anew each round, so destroy functions may free or allocate handles
    // themselves; the loop ends once the table is empty.
    for (;;) {
        tsk_mhndl h;
        {
            MemLock lock;
            if (table().handles.empty())
                return;
            h = table().handles.begin()->first;
        }
        tsk_mem_free(&h);
    }
}
