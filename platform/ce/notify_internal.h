// The user-notification service as the other parts of the platform see it.
#pragma once

#include "ce/types.h"

namespace ce::detail {

// A system event occurred: starts every application registered for it.
void notify_event(DWORD event);

} // namespace ce::detail
