// What the task layer and the platform layer ask of the user interface above them: the code page
// of 8-bit texts and texts converted in it for message boxes, reports and file names, and event
// codes posted to the user interface. The field layer registers its own as the program starts;
// until then texts convert in code page 1252 and event codes go nowhere.
#pragma once

#include "ce/types.h"

#include <cstdint>

struct tsk_ui_hooks {
    WCHAR *(*to_wide)(const char *text); // new[]; the caller deletes it
    char *(*to_ansi)(const WCHAR *text); // new[]; the caller deletes it
    void (*post_event)(std::uint16_t code);
    UINT (*code_page)(); // the code page of 8-bit texts
};

// Replaces the hooks as a whole (they must outlive the program's tasks); answers the ones
// replaced. Null puts the stand-ins back.
const tsk_ui_hooks *tsk_set_ui_hooks(const tsk_ui_hooks *hooks);

// `text` converted in code page `cp`, new[] (the caller deletes it); a null text, one that does not
// convert or no memory for it is a programming error.
WCHAR *tsk_to_wide_cp(const char *text, UINT cp);
char *tsk_to_ansi_cp(const WCHAR *text, UINT cp);

WCHAR *tsk_ui_to_wide(const char *text);
char *tsk_ui_to_ansi(const WCHAR *text);
void tsk_ui_post_event(std::uint16_t code);
UINT tsk_ui_code_page();
