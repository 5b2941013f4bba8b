// A thread's direct-mapped table of values decoded from mounted images and kept for the next
// look-up. Each slot is stamped with the count of fil_img_generation it was filled under: a slot
// of another count is empty, so a mount or unmount drops every value without touching the table,
// and the slots (with whatever stores they own) are used again.
#pragma once

#include <cstdint>
#include <memory>

template <class T, unsigned Bits> class mdb_kept_table {
public:
    struct slot {
        std::uint32_t generation = 0; // fil_img_generation when the value was kept
        bool used = false;
        T value{};

        // Whether the slot holds a value kept under generation g.
        bool holds(std::uint32_t g) const { return used && generation == g; }
        // Stamps the value as kept under g; kept false leaves the slot empty.
        void keep(std::uint32_t g, bool kept = true) {
            generation = g;
            used = kept;
        }
    };

    // The slot a hash of the value's key falls in; the table is made on first use.
    slot &at(std::uint32_t hash) {
        if (!slots_)
            slots_ = std::make_unique<slot[]>(std::size_t{1} << Bits);
        return slots_[index(hash)];
    }
    // As at, but null while the table is not made (nothing was kept yet).
    slot *peek(std::uint32_t hash) { return slots_ ? &slots_[index(hash)] : nullptr; }
    // Empties every slot that was filled, letting go of the stores its value owns; the table
    // stays made.
    void release() {
        if (!slots_)
            return;
        for (std::size_t i = 0; i < (std::size_t{1} << Bits); ++i)
            if (slots_[i].generation != 0)
                slots_[i] = slot{};
    }

private:
    static std::uint32_t index(std::uint32_t hash) {
        return (hash ^ (hash >> 16)) & ((std::uint32_t{1} << Bits) - 1);
    }
    std::unique_ptr<slot[]> slots_;
};
