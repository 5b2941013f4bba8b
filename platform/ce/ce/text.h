// Letter case of wide texts.
#pragma once

#include "ce/types.h"

// Lowers the letters of a NUL-terminated text in place (ASCII and the letters of code page 1252)
// and returns it. A pointer value below 0x10000 is a single character, returned lowered in the
// same form.
LPWSTR CharLowerW(LPWSTR text);
