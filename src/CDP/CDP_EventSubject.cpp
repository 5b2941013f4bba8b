// The event subject and its observers.

#include "CDP/CDP_EventSubject.h"

#include "CDP/cdp_int.h"

#include "ce/kernel.h"

#include <atomic>

namespace {

std::atomic<CDP_EventSubject *> g_subject{nullptr};

} // namespace

class CDP_EventSubject::Hold {
public:
    explicit Hold(TSK_Mutex &m) : m_(m) { tsk_mutex_lock(&m_, INFINITE, 0); }
    ~Hold() { tsk_mutex_unlock(&m_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    TSK_Mutex &m_;
};

CDP_EventObserver::CDP_EventObserver() {
    m_attached = 0;
    cdp_observer_attach(this);
}

CDP_EventObserver::~CDP_EventObserver() {
    cdp_observer_detach(this);
}

void cdp_observer_attach(CDP_EventObserver *observer) {
    if (observer->m_attached)
        return;
    CDP_EventSubject::Get()->Register(observer);
    observer->m_attached = 1;
}

void cdp_observer_detach(CDP_EventObserver *observer) {
    if (!observer->m_attached)
        return;
    CDP_EventSubject::Get()->Unregister(observer);
    observer->m_attached = 0;
}

CDP_EventSubject *CDP_EventSubject::Get() {
    if (CDP_EventSubject *s = g_subject.load(std::memory_order_acquire))
        return s;
    // The first observers are built on the user-interface thread; should two threads get here
    // at once, one subject wins and the other is dropped.
    auto *made = new CDP_EventSubject;
    CDP_EventSubject *expected = nullptr;
    if (g_subject.compare_exchange_strong(expected, made))
        return made;
    delete made;
    return expected;
}

void CDP_EventSubject::Destroy() {
    delete g_subject.exchange(nullptr);
}

CDP_EventSubject::CDP_EventSubject() : m_idle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!m_idle || !m_busy_lock.mutex || !m_removal_lock.mutex || !m_list_lock.mutex)
        tsk_assert_fail(__FILE__, __LINE__);
}

CDP_EventSubject::~CDP_EventSubject() {
    CloseHandle(m_idle);
}

void CDP_EventSubject::Broadcast(CDP_EventCode code, std::uintptr_t arg) {
    if (code == CDP_EVT_ALERT_BOX) {
        // Not an event: the message box of an alert raised on another thread.
        cdp_alert_show_box(static_cast<std::uint8_t>(arg));
        return;
    }
    // A Notify that ends in a fatal assertion unwinds through here: the broadcast still ends, so
    // that the observer list does not stay frozen.
    struct Depth {
        CDP_EventSubject &s;
        explicit Depth(CDP_EventSubject &subject) : s(subject) { s.Enter(); }
        ~Depth() { s.Leave(); }
    } depth(*this);

    // The observer list does not change while a broadcast runs: registrations and removals wait
    // in their pending lists until the outermost broadcast ends.
    for (std::uint16_t i = 0; i < m_observers.GetCount(); ++i)
        NotifyOne(static_cast<CDP_EventObserver *>(m_observers.GetAt(i)), code, arg);

    // Observers registered by the first pass get the same event after the registered ones.
    PLM_PtrList added;
    {
        Hold list(m_list_lock);
        for (std::uint16_t i = 0; i < m_pending_add.GetCount(); ++i)
            added.Add(m_pending_add.GetAt(i));
    }
    for (std::uint16_t i = 0; i < added.GetCount(); ++i)
        NotifyOne(static_cast<CDP_EventObserver *>(added.GetAt(i)), code, arg);
}

void CDP_EventSubject::Enter() {
    Hold list(m_list_lock);
    if (m_depth++ == 0)
        m_broadcaster = GetCurrentThreadId();
}

void CDP_EventSubject::Leave() {
    Hold list(m_list_lock);
    if (--m_depth != 0)
        return;
    m_broadcaster = 0;
    for (std::uint16_t i = 0; i < m_pending_add.GetCount(); ++i)
        m_observers.Add(m_pending_add.GetAt(i));
    m_pending_add.RemoveAll();
    Hold removal(m_removal_lock);
    for (std::uint16_t i = 0; i < m_pending_remove.GetCount(); ++i)
        m_observers.Remove(m_pending_remove.GetAt(i));
    m_pending_remove.RemoveAll();
}

void CDP_EventSubject::NotifyOne(CDP_EventObserver *observer, CDP_EventCode code,
                                 std::uintptr_t arg) {
    if (!observer)
        tsk_assert_fail(__FILE__, __LINE__);
    // Marked busy before the removal check: a detach on another thread marks the removal before
    // it looks at the busy list, so either this check sees the removal or the detach sees the
    // observer busy and waits. Checked the other way round, a detach could slip in between and
    // free the observer just before its Notify.
    {
        Hold busy(m_busy_lock);
        ResetEvent(m_idle);
        m_busy.Add(observer);
    }
    struct Busy {
        CDP_EventSubject &s;
        CDP_EventObserver *o;
        ~Busy() {
            Hold busy(s.m_busy_lock);
            s.m_busy.Remove(o);
            if (s.m_busy.GetCount() == 0)
                SetEvent(s.m_idle);
        }
    } done{*this, observer};
    if (!IsPendingRemoval(observer))
        observer->Notify(code, arg);
}

bool CDP_EventSubject::IsPendingRemoval(CDP_EventObserver *observer) {
    Hold removal(m_removal_lock);
    return m_pending_remove.Find(observer) != PLM_PtrList::kNotFound;
}

bool CDP_EventSubject::IsRegistered(CDP_EventObserver *observer) {
    Hold list(m_list_lock);
    return m_observers.Find(observer) != PLM_PtrList::kNotFound;
}

void CDP_EventSubject::Register(CDP_EventObserver *observer) {
    Hold list(m_list_lock);
    if (m_depth == 0) {
        m_observers.Add(observer);
        return;
    }
    // Detached and attached again within one broadcast: it stays registered.
    m_pending_add.Add(observer);
    Hold removal(m_removal_lock);
    m_pending_remove.Remove(observer);
}

void CDP_EventSubject::Unregister(CDP_EventObserver *observer) {
    bool registered = false;
    {
        Hold list(m_list_lock);
        if (m_depth == 0) {
            if (!m_observers.Remove(observer))
                tsk_assert_warn(__FILE__, __LINE__);
            return;
        }
        const bool was_pending = m_pending_add.Remove(observer) != 0;
        registered = m_observers.Find(observer) != PLM_PtrList::kNotFound;
        if (!was_pending && !registered)
            tsk_assert_warn(__FILE__, __LINE__);
    }
    // Marked for removal even when it was only a pending addition: the second pass of the
    // running broadcast holds it in its copy and must skip it from now on.
    {
        Hold removal(m_removal_lock);
        m_pending_remove.Add(observer);
    }
    bool busy_now = false;
    {
        Hold busy(m_busy_lock);
        busy_now = m_busy.Find(observer) != PLM_PtrList::kNotFound;
    }
    // A Notify running on this very thread (the observer detaching itself, directly or below
    // its Notify in a nested message loop) can only end after this call returns: no wait then.
    if (busy_now && m_broadcaster.load() != GetCurrentThreadId())
        WaitForSingleObject(m_idle, INFINITE);
}
