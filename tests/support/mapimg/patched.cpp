#include "support/mapimg/patched.h"

namespace tessel::test {

PatchedImage::PatchedImage(const mapimg::Image &img, std::vector<std::string> names)
    : names_(std::move(names)) {
    img.build(base_, &layout_);
    bytes_ = base_;
    // Room for the changes of the longest input the fuzzer makes (a byte each at most), so that a
    // longer input than any before does not leave the run holding a grown list: a run that ends
    // holding more than it began with makes the fuzzer scan the whole heap for leaks.
    changed_.reserve(kReservedChanges);
    for (const std::string &n : names_) {
        std::uint32_t size = 0;
        for (const auto &f : img.partitions.at(0).files)
            if (f.name + "." + f.ext == n)
                size = static_cast<std::uint32_t>(f.data.size());
        sizes_.push_back(size);
    }
}

void PatchedImage::put(std::size_t pos, std::uint8_t v) {
    if (pos >= bytes_.size())
        return;
    bytes_[pos] = v;
    changed_.push_back(pos);
}

void PatchedImage::set(unsigned file, std::size_t at, std::uint8_t v) {
    if (file >= sizes_.size() || sizes_[file] == 0)
        return;
    const auto offset = static_cast<std::uint32_t>(at % sizes_[file]);
    const std::size_t pos =
        std::size_t(layout_.parts[0].data_sector(names_[file], offset)) * mapimg::kSector +
        offset % mapimg::kSector;
    put(pos, v);
}

void PatchedImage::cut(unsigned file, std::uint32_t size) {
    if (file >= sizes_.size() || size >= sizes_[file])
        return;
    const std::size_t entry =
        std::size_t(layout_.parts[0].entry_sector(names_[file])) * mapimg::kSector + 12;
    for (unsigned i = 0; i < 4; ++i)
        put(entry + i, static_cast<std::uint8_t>(size >> (8 * i)));
}

void PatchedImage::restore() {
    for (std::size_t pos : changed_)
        bytes_[pos] = base_[pos];
    changed_.clear();
}

} // namespace tessel::test
