// The searcher.

#include "CDP/CDP_Searcher.h"

tsk_sem *tsk_sem_create_take(tsk_sem *sem, std::uint32_t take) {
    tsk_sem_create(sem);
    if ((take & 0xFF) != 0)
        tsk_sem_take(sem);
    return sem;
}
