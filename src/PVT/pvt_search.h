// Inside the receiver link: the port search, a thread of its own that walks the GPS ports pass
// after pass until a receiver answers, and hands that receiver over to "PVT main".
#pragma once

#include "PVT/PVT_Interface.h"
#include "TSK/tsk.h"

#include "ce/kernel.h"

#include <cstdint>

// The auto-detect semaphore guards the search's switch, its thread and record, the receiver it
// hands over and the port being tried; it is taken after the PVT semaphore.
extern tsk_sem pvt_ad_sem;
// Guarded by the auto-detect semaphore: whether the search is on, the port being tried and the
// receiver found, which "PVT main" takes over.
extern std::uint8_t pvt_ad_on;
extern std::uint8_t pvt_ad_port_tried;
extern PVT_Interface *pvt_ad_found;

// With the auto-detect semaphore held: starts the search thread for receivers of `protocol`;
// tells it to end; whether it runs; whether one was started and not yet stopped (it may have
// ended by itself).
void pvt_search_start(std::uint32_t protocol);
void pvt_search_tell_end();
bool pvt_search_runs();
bool pvt_search_exists();
// Ends the search thread and waits up to ms for it. True when there was a thread.
bool pvt_search_stop(DWORD ms);
// Whether a search thread has not ended yet, the module's or one given up on.
bool pvt_search_threads_left();

// Called by the search with the auto-detect semaphore held when a receiver answered on `port`:
// the link settings take that port and "PVT main" builds the interface anew.
void pvt_search_found(std::uint8_t port);
