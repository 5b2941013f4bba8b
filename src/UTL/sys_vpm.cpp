// The system settings' power-up step of the voice side. The voice prompts are not built yet.

#include "UTL/utl.h"

void sys_vpm_start() {}
