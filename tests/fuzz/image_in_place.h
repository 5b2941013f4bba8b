// The patched map image of a fuzz target mounted where the patches change it, run after run. A
// copy per run (as the memory images make one) would fault a fresh block as large as the image
// in, with its shadow, at every run under the sanitizers. The image's bytes are a block of their
// exact size, so that a read past its end is caught all the same.
#pragma once

#include "FIL/fil_int.h"
#include "support/mapimg/mem_image.h"
#include "support/mapimg/patched.h"

#include <cstdlib>

namespace in_place {

inline fil_slot slot() {
    return tessel::test::MemImages::slot_of(tessel::test::ImagePath::Mapped);
}

// Once, before the first run: the image's block holds its bytes and no more.
inline void fit(tessel::test::PatchedImage &img) {
    img.bytes().shrink_to_fit();
    if (img.bytes().capacity() != img.bytes().size())
        std::abort();
}

inline void mount(tessel::test::PatchedImage &img) {
    fil_slots[slot()] =
        fil_slot_rec{INVALID_HANDLE_VALUE, img.bytes().data(), img.bytes().size(), false};
    fil_mount(slot());
}

inline void unmount() {
    fil_unmount(slot());
    fil_slots[slot()] = fil_slot_rec{INVALID_HANDLE_VALUE, nullptr, 0, false};
}

} // namespace in_place
