// Strings, pointer lists, file streams, thread-priority helpers and empty hooks of the engine.
#pragma once

#include "PLM/PLM_FileStream.h"
#include "PLM/PLM_PtrList.h"
#include "PLM/PLM_String.h"
#include "PLM/PLM_util.h"
