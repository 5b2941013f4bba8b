#include "support/tagfile/tagfile.h"

namespace tessel::test::tagfile {

namespace {

constexpr const char16_t *kNames[kFileCount] = {
    u"MORVEX",      u"MORVEX_ARTE", u"MORVEX_ATRK", u"MORVEX_MPM",
    u"MORVEX_SRTE", u"MORVEX_STRK", u"MORVEX_WPT",
};

void put16(std::string &out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string &out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool u16(std::uint32_t &v) { return take(2, v); }
    bool u32(std::uint32_t &v) { return take(4, v); }
    bool raw(std::size_t n, std::string &out) {
        if (bytes_.size() - pos_ < n)
            return false;
        out.assign(bytes_.substr(pos_, n));
        pos_ += n;
        return true;
    }
    bool at_end() const { return pos_ == bytes_.size(); }

private:
    bool take(std::size_t n, std::uint32_t &v) {
        if (bytes_.size() - pos_ < n)
            return false;
        v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[pos_ + i]))
                 << (8 * i);
        pos_ += n;
        return true;
    }
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

} // namespace

std::u16string path(int file) {
    return path(file, u".NVM");
}

std::u16string path(int file, std::u16string_view extension) {
    return u"\\Morvex\\" + std::u16string(kNames[file]) + std::u16string(extension);
}

std::string encode(const File &file) {
    std::string out;
    put16(out, file.version);
    put16(out, file.count ? *file.count : static_cast<std::uint32_t>(file.tags.size()));
    for (const Tag &tag : file.tags) {
        put32(out, tag.number);
        put32(out, static_cast<std::uint32_t>(tag.chunks.size()));
        for (const std::string &chunk : tag.chunks) {
            put16(out, static_cast<std::uint32_t>(chunk.size()));
            out += chunk;
        }
    }
    return out;
}

File saved(std::vector<Tag> tags) {
    File file;
    file.count = static_cast<std::uint16_t>(tags.size());
    file.tags = std::move(tags);
    return file;
}

std::optional<File> decode(std::string_view bytes) {
    Reader in(bytes);
    File file;
    std::uint32_t version = 0;
    std::uint32_t count = 0;
    if (!in.u16(version) || !in.u16(count))
        return std::nullopt;
    file.version = static_cast<std::uint16_t>(version);
    file.count = static_cast<std::uint16_t>(count);
    while (!in.at_end()) {
        Tag tag;
        std::uint32_t chunks = 0;
        if (!in.u32(tag.number) || !in.u32(chunks))
            return std::nullopt;
        for (std::uint32_t i = 0; i < chunks; ++i) {
            std::uint32_t size = 0;
            std::string data;
            if (!in.u16(size) || !in.raw(size, data))
                return std::nullopt;
            tag.chunks.push_back(std::move(data));
        }
        file.tags.push_back(std::move(tag));
    }
    if (file.tags.size() != count)
        return std::nullopt;
    return file;
}

std::ostream &operator<<(std::ostream &out, const Tag &tag) {
    out << "{tag " << tag.number << ":";
    for (const std::string &chunk : tag.chunks)
        out << " \"" << chunk << "\"";
    return out << "}";
}

std::ostream &operator<<(std::ostream &out, const File &file) {
    out << "{version " << file.version;
    if (file.count)
        out << ", count " << *file.count;
    for (const Tag &tag : file.tags)
        out << ", " << tag;
    return out << "}";
}

} // namespace tessel::test::tagfile
