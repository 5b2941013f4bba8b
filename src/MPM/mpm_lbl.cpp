// Labels on the map page, in their first form: the label store and the page's quarters; labels
// are not placed yet.

#include "MPM/mpm_int.h"

void mpm_lbl_init() {}

void mpm_lbl_setup(mpm_page *) {}
