// A built container whose subfiles a fuzz target changes in place, run after run, without building
// it again: a byte of a subfile is changed where the layout put it, a subfile is cut by lowering
// the size in its directory entry, and restore() puts every changed byte back.
#pragma once

#include "mapimg/mapimg.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::test {

class PatchedImage {
public:
    // The subfiles "NAME.EXT" of the image's first partition that patches may name, in order.
    PatchedImage(const mapimg::Image &img, std::vector<std::string> names);

    unsigned files() const { return static_cast<unsigned>(names_.size()); }
    std::uint32_t file_size(unsigned file) const { return sizes_[file]; }
    // Byte `at` (taken modulo the subfile's size) of a subfile becomes v.
    void set(unsigned file, std::size_t at, std::uint8_t v);
    // The subfile ends after `size` bytes (when that is less than its size).
    void cut(unsigned file, std::uint32_t size);
    void restore();

    mapimg::Bytes &bytes() { return bytes_; }
    const mapimg::Layout &layout() const { return layout_; }

private:
    static constexpr std::size_t kReservedChanges = 4096;
    void put(std::size_t pos, std::uint8_t v);

    mapimg::Bytes base_, bytes_;
    mapimg::Layout layout_;
    std::vector<std::string> names_;
    std::vector<std::uint32_t> sizes_;
    std::vector<std::size_t> changed_;
};

} // namespace tessel::test
