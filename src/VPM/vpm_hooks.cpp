// Module hooks of the voice prompts. The task "VPM main" and the clip player are not built yet:
// the hooks keep the main frame's order and do nothing.

#include "VPM/vpm.h"

void vpm_init() {}
void vpm_term() {}
