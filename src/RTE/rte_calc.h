// The route search engine's entry point for one leg of a route calculation.
#pragma once

#include <cstdint>

struct mdb_rte_ctx; // the calculation context the caller fills

// Runs a calculation to completion on the caller's task; 0 when a route was found.
std::int32_t mdb_rte_calc_drv(mdb_rte_ctx *ctx);
