// Map database: the services other modules call.
#pragma once

#include <cstdint>

// The map-label language that the label choice prefers (0: none); set by the language switch of
// the user interface.
std::uint8_t mdb_lbl_lang_get();
void mdb_lbl_lang_set(std::uint8_t code);
