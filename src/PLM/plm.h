// Strings, pointer lists and file streams of the engine.
#pragma once

#include "PLM/PLM_PtrList.h"
