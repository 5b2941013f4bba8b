// The find screens' pictures are taken with the input panel down, whatever an earlier screen of
// the test program left it at.
#pragma once

#include "support/ui/ui.h"

#include "shell/aygshell.h"

inline void find_panel_down(tessel::test::Ui &ui) {
    ui.advance(500);
    ui.call([] { SipShowIM(SIPF_OFF); });
    ui.settle();
}
