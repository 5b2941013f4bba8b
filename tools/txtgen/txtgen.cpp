// txtgen: turns the reviewable user-interface text tables (UTF-8, one text a line) into the
// code page 1252 string pools that the TXT module links in.
//
//   txtgen <out.cpp> <en> <de> <fr> <it> <es>   check all five tables and write the pools
//   txtgen --check <en> <de> <fr> <it> <es>     check only
//
// Table format: an optional first line starting with '#', then one line per text,
// "<id><TAB><text>", ids 0..1558 in order. The text uses the escapes \n \r \t \" \\ and \xNN.
// Every translation must keep the English text's printf conversions (in order), its leading and
// trailing white space and its control characters, because the program formats and lays out the
// texts the same way in every language. Errors are printed as "file:line: message"; the exit
// status is 1 after any error and nothing is written.

#include "gen/gen.h"

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kTextCount = 1562;
// The TXT module indexes a pool with unsigned 16-bit offsets.
constexpr std::size_t kPoolLimit = 65536;

// Symbol suffixes of the generated pools, in the order of the command line.
constexpr const char *kLanguages[] = {"en", "de", "fr", "it", "es"};
constexpr std::size_t kLanguageCount = sizeof kLanguages / sizeof kLanguages[0];

struct Table {
    std::string path;
    std::vector<std::string> texts; // cp1252 bytes, unescaped
    std::vector<int> lines;         // source line of each text
    std::vector<bool> valid;        // false where the line itself was at fault
};

class Diagnostics {
public:
    void error(const std::string &path, int line, const std::string &message) {
        std::cerr << path << ':' << line << ": " << message << '\n';
        ++count_;
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

// Code points of cp1252 bytes 0x80..0x9F; 0 marks the five unassigned bytes.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Returns the cp1252 byte of a code point, or -1 when the code page has none.
int to_cp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] != 0 && kCp1252High[i] == cp) {
            return 0x80 + i;
        }
    }
    return -1;
}

// Decodes one UTF-8 sequence at pos; returns false on a malformed one (overlong forms,
// surrogates and values beyond U+10FFFF included).
bool decode_utf8(std::string_view s, std::size_t &pos, char32_t &cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    int extra;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        ++pos;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    if (pos + extra >= s.size()) {
        return false;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    pos += extra + 1;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Converts the text field of a line to cp1252 bytes, resolving the escapes. Returns false
// with a message on the first fault.
bool convert_text(std::string_view field, std::string &out, std::string &message) {
    out.clear();
    std::size_t pos = 0;
    while (pos < field.size()) {
        const char c = field[pos];
        if (c == '\\') {
            if (pos + 1 >= field.size()) {
                message = "backslash at the end of the text (write \\\\ for a backslash)";
                return false;
            }
            const char e = field[pos + 1];
            pos += 2;
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                const int hi = pos < field.size() ? hex_value(field[pos]) : -1;
                const int lo = pos + 1 < field.size() ? hex_value(field[pos + 1]) : -1;
                if (hi < 0 || lo < 0) {
                    message = "\\x needs two hexadecimal digits";
                    return false;
                }
                if (hi == 0 && lo == 0) {
                    message = "\\x00 would end the text early";
                    return false;
                }
                out += static_cast<char>(hi * 16 + lo);
                pos += 2;
                break;
            }
            default:
                message = std::string("unknown escape \\") + e;
                return false;
            }
            continue;
        }
        char32_t cp = 0;
        const std::size_t at = pos;
        if (!decode_utf8(field, pos, cp)) {
            message = "malformed UTF-8 at byte " + std::to_string(at + 1) + " of the text";
            return false;
        }
        if (cp < 0x20 || cp == 0x7F) {
            message = "raw control character in the text (use \\n, \\r, \\t or \\xNN)";
            return false;
        }
        const int b = to_cp1252(cp);
        if (b < 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
            message = std::string("character ") + buf + " has no code page 1252 form";
            return false;
        }
        out += static_cast<char>(b);
    }
    return true;
}

// Reads and checks one table; the texts are kept even when some lines failed so that the
// comparison with English can still report what it finds.
Table read_table(const std::string &path, Diagnostics &diag) {
    Table table;
    table.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        diag.error(path, 0, "cannot open the file");
        return table;
    }
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        if (line_no == 1 && !line.empty() && line[0] == '#') {
            continue;
        }
        const std::size_t tab = line.find('\t');
        const std::string_view id_field =
            std::string_view(line).substr(0, tab == std::string::npos ? line.size() : tab);
        const std::size_t expected = table.texts.size();
        if (tab == std::string::npos || id_field.empty() ||
            id_field.find_first_not_of("0123456789") != std::string_view::npos) {
            diag.error(path, line_no, "expected \"<id><TAB><text>\"");
            return table;
        }
        if (id_field.size() > 5 || std::stoul(std::string(id_field)) != expected ||
            (id_field.size() > 1 && id_field[0] == '0')) {
            diag.error(path, line_no,
                       "id " + std::string(id_field) + " where " + std::to_string(expected) +
                           " was expected");
            return table;
        }
        if (expected >= kTextCount) {
            diag.error(path, line_no, "more than " + std::to_string(kTextCount) + " texts");
            return table;
        }
        std::string text;
        std::string message;
        const bool ok = convert_text(std::string_view(line).substr(tab + 1), text, message);
        if (!ok) {
            diag.error(path, line_no, message);
        }
        table.texts.push_back(std::move(text));
        table.lines.push_back(line_no);
        table.valid.push_back(ok);
    }
    if (table.texts.size() != kTextCount) {
        diag.error(path, line_no,
                   "the table ends after " + std::to_string(table.texts.size()) + " of " +
                       std::to_string(kTextCount) + " texts");
    }
    return table;
}

// The printf conversions of a text, each as written ("%s", "%2.0f", "%%"), in order. A '%'
// that starts no valid conversion counts as itself, so a stray one must match too.
std::vector<std::string> format_specs(std::string_view s) {
    std::vector<std::string> specs;
    std::size_t pos = 0;
    while ((pos = s.find('%', pos)) != std::string_view::npos) {
        std::size_t end = pos + 1;
        auto skip = [&](std::string_view set) {
            while (end < s.size() && set.find(s[end]) != std::string_view::npos) {
                ++end;
            }
        };
        skip("-+ #0");
        if (end < s.size() && s[end] == '*') {
            ++end;
        } else {
            skip("0123456789");
        }
        if (end < s.size() && s[end] == '.') {
            ++end;
            if (end < s.size() && s[end] == '*') {
                ++end;
            } else {
                skip("0123456789");
            }
        }
        skip("hlLqjzt");
        if (end < s.size() &&
            std::string_view("diouxXeEfFgGaAcspnS%").find(s[end]) != std::string_view::npos) {
            ++end;
        } else {
            end = pos + 1;
        }
        specs.emplace_back(s.substr(pos, end - pos));
        pos = end;
    }
    return specs;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view leading_space(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && is_space(s[n])) {
        ++n;
    }
    return s.substr(0, n);
}

std::string_view trailing_space(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && is_space(s[s.size() - 1 - n])) {
        ++n;
    }
    return s.substr(s.size() - n);
}

std::string control_chars(std::string_view s) {
    std::string out;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += c;
        }
    }
    return out;
}

// Shows bytes in the table's own escaped form, for messages.
std::string shown(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string joined(const std::vector<std::string> &v) {
    std::string out;
    for (const auto &s : v) {
        out += (out.empty() ? "" : " ") + s;
    }
    return out.empty() ? "none" : out;
}

void compare_with_english(const Table &en, const Table &tr, Diagnostics &diag) {
    const std::size_t n = std::min(en.texts.size(), tr.texts.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string &e = en.texts[i];
        const std::string &t = tr.texts[i];
        const int line = tr.lines[i];
        if (!en.valid[i] || !tr.valid[i]) {
            continue; // already reported
        }
        if (e.empty() != t.empty()) {
            diag.error(tr.path, line,
                       e.empty() ? "the English text is empty but this one is not"
                                 : "the text is empty but the English one is not");
            continue;
        }
        const auto es = format_specs(e);
        const auto ts = format_specs(t);
        if (es != ts) {
            diag.error(tr.path, line,
                       "format conversions " + joined(ts) + " differ from English " + joined(es));
        }
        if (leading_space(e) != leading_space(t)) {
            diag.error(tr.path, line,
                       "leading white space " + shown(leading_space(t)) + " differs from English " +
                           shown(leading_space(e)));
        }
        if (trailing_space(e) != trailing_space(t)) {
            diag.error(tr.path, line,
                       "trailing white space " + shown(trailing_space(t)) +
                           " differs from English " + shown(trailing_space(e)));
        }
        if (control_chars(e) != control_chars(t)) {
            diag.error(tr.path, line,
                       "control characters " + shown(control_chars(t)) + " differ from English " +
                           shown(control_chars(e)));
        }
    }
}

std::size_t pool_size(const Table &table) {
    std::size_t size = 0;
    for (const auto &t : table.texts) {
        size += t.size() + 1;
    }
    return size;
}

bool is_hex_digit(char c) {
    return hex_value(c) >= 0;
}

// Writes one text as C++ string literal pieces of bounded length. A \x escape must not be
// followed by a hex digit in the same literal, so such a digit starts a new piece.
void write_literal(std::ostream &out, std::string_view text, bool terminate) {
    constexpr std::size_t kPieceWidth = 72;
    std::string piece;
    bool after_hex = false;
    auto flush = [&] {
        out << "    \"" << piece << "\"\n";
        piece.clear();
        after_hex = false;
    };
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (piece.size() >= kPieceWidth || (after_hex && is_hex_digit(c))) {
            flush();
        }
        if (b < 0x20 || b >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", b);
            piece += buf;
            after_hex = true;
            continue;
        }
        if (c == '"' || c == '\\') {
            piece += '\\';
        }
        piece += c;
        after_hex = false;
    }
    // The NUL goes into its own escape; the array's implicit terminator ends the last text.
    if (terminate) {
        if (after_hex) {
            flush();
        }
        piece += "\\0";
    }
    flush();
}

bool write_output(const std::string &path, const std::vector<Table> &tables) {
    std::ostringstream out;
    out << "// Generated by txtgen from src/TXT/res/txt_*.txt; edit those files instead.\n"
           "// Each pool holds the language's texts in id order, each ended by a NUL byte.\n\n";
    for (std::size_t l = 0; l < kLanguageCount; ++l) {
        const char *sfx = kLanguages[l];
        const Table &table = tables[l];
        out << "extern const char txt_pool_" << sfx << "[];\n";
        out << "extern const unsigned txt_pool_size_" << sfx << ";\n\n";
        out << "const char txt_pool_" << sfx << "[] =\n";
        for (std::size_t i = 0; i < table.texts.size(); ++i) {
            out << "    // " << i << '\n';
            write_literal(out, table.texts[i], i + 1 < table.texts.size());
        }
        out << "    ;\n";
        out << "const unsigned txt_pool_size_" << sfx << " = " << pool_size(table) << "u;\n";
        out << "static_assert(sizeof txt_pool_" << sfx << " == " << pool_size(table) << "u);\n\n";
    }
    try {
        tessel::gen::write_file(path, out.str());
    } catch (const std::exception &) {
        std::cerr << path << ":0: cannot write the file\n";
        return false;
    }
    return true;
}

void usage() {
    std::cerr << "usage: txtgen <out.cpp> <en> <de> <fr> <it> <es>\n"
                 "       txtgen --check <en> <de> <fr> <it> <es>\n";
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 + static_cast<int>(kLanguageCount)) {
        usage();
        return 2;
    }
    const std::string target = argv[1];
    const bool check_only = target == "--check";

    Diagnostics diag;
    std::vector<Table> tables;
    for (std::size_t l = 0; l < kLanguageCount; ++l) {
        tables.push_back(read_table(argv[2 + l], diag));
    }
    for (std::size_t l = 1; l < kLanguageCount; ++l) {
        compare_with_english(tables[0], tables[l], diag);
    }
    for (const Table &table : tables) {
        const std::size_t size = pool_size(table);
        if (size >= kPoolLimit) {
            diag.error(table.path, table.lines.empty() ? 0 : table.lines.back(),
                       "the pool takes " + std::to_string(size) + " bytes, at most " +
                           std::to_string(kPoolLimit - 1) + " fit");
        }
    }
    if (diag.count() != 0) {
        return 1;
    }
    if (!check_only) {
        return write_output(target, tables) ? 0 : 1;
    }
    for (std::size_t l = 0; l < kLanguageCount; ++l) {
        std::cout << "txtgen: " << kLanguages[l] << " pool " << pool_size(tables[l]) << " bytes\n";
    }
    return 0;
}
