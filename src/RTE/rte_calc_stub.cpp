// Stand-in for the route search driver until it is built: every calculation answers status 6,
// no route. The driver replaces this file.

#include "RTE/rte_calc.h"

std::int32_t mdb_rte_calc_drv(mdb_rte_ctx *) {
    return 6;
}
