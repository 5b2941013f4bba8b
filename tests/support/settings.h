// Changing the system settings record in a test: a copy, changed and put back whole.
#pragma once

#include "SYS/sys.h"
#include "UTL/utl.h"

namespace tessel::test {

template <class F> void edit_settings(F change) {
    sys_settings set = sys_set_get();
    change(set);
    sys_set_put(set);
}

} // namespace tessel::test
