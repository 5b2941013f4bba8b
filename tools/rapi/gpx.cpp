// GPX 1.1 reading (with libexpat) and writing, and the program's waypoint and track records.

#include "gpx.h"

#include "ce/files.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace gpx {

namespace {

// A semicircle is 180 / 2^31 degrees, so a full circle is 2^32 steps and positions fit a signed
// 32-bit integer: 90 degrees is 1073741824.
constexpr double kSemicirclesPerDegree = 2147483648.0 / 180.0;
// Seconds from 1970-01-01 to 1989-12-31, the program's time origin.
constexpr std::int64_t kProgramEpoch = 631065600;
// Elevations a file may give, metres.
constexpr double kMaxElevation = 1e6;
// Texts longer than this are not collected further (the records keep far less).
constexpr std::size_t kMaxText = 1024;
// How deep elements may nest (GPX itself needs five levels).
constexpr std::size_t kMaxDepth = 64;

// Asks for the byte count first, then converts into a string of that size. Lengths are explicit,
// so no terminator is written. If sizing fails, n is 0 and the result is empty.
std::string utf8_of(std::u16string_view w) {
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<std::size_t>(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

std::u16string wide_of(UINT code_page, std::string_view s) {
    // MultiByteToWideChar treats a length of 0 as an error, so an empty text is answered here.
    if (s.empty())
        return {};
    const int n =
        MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string w(static_cast<std::size_t>(std::max(n, 0)), u'\0');
    MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// An 8-bit text of a record field: up to its terminator or the field's end.
std::string field_text(const std::uint8_t *p, std::size_t field) {
    // Without a NUL memchr gives null and the text takes the whole field; nothing past the field
    // is read.
    const auto *end = static_cast<const std::uint8_t *>(std::memchr(p, 0, field));
    return std::string(reinterpret_cast<const char *>(p), end ? end - p : field);
}

// memcpy is used because p need not be aligned for a 32-bit value. Bytes keep the machine's own
// order, as in the three helpers below.
void put_u32(std::uint8_t *p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
std::uint32_t get_u32(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void put_f32(std::uint8_t *p, float v) {
    std::memcpy(p, &v, 4);
}
float get_f32(const std::uint8_t *p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// The "no value" altitude is 1e25; a limit of 1e24 avoids comparing floats for equality. NaN and
// infinities count as absent too.
bool has_altitude(float a) {
    return std::isfinite(a) && std::fabs(a) < 1e24f;
}

// --- writing ---

void escaped(std::string &out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // The cast matters for UTF-8: bytes from 0x80 up would be negative as signed chars, pass
        // the test for below 0x20 and turn into spaces. A carriage return does become a space.
        default:
            // Control characters have no place in XML 1.0 text.
            out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' ? ' ' : c;
        }
    }
}

void position(std::string &out, const char *element, std::int32_t lat, std::int32_t lon) {
    char line[96];
    // Nine decimals are finer than one semicircle (about 0.000000084 degrees), so reading the text
    // back rounds to the same integer. The closing tag is left to write().
    std::snprintf(line, sizeof line, "<%s lat=\"%.9f\" lon=\"%.9f\">", element, degrees(lat),
                  degrees(lon));
    out += line;
}

void elevation(std::string &out, float altitude) {
    if (!has_altitude(altitude))
        return;
    char number[32];
    // to_chars gives the shortest digits that read back as the same float. It writes no
    // terminator, hence the append up to r.ptr.
    const auto r = std::to_chars(number, number + sizeof number, altitude);
    out += "<ele>";
    out.append(number, r.ptr);
    out += "</ele>";
}

void time_of(std::string &out, std::uint32_t t) {
    // Both 0 and all bits set stand for no time, and the element is left out.
    if (t == 0 || t == 0xFFFFFFFF)
        return;
    // The sum is made in 64 bits, so a large t does not wrap. For example, 86400 gives 631152000,
    // written as 1990-01-01T00:00:00Z.
    const std::time_t unix_time = static_cast<std::time_t>(kProgramEpoch + t);
    std::tm tm{};
    gmtime_r(&unix_time, &tm);
    char text[40];
    std::strftime(text, sizeof text, "<time>%Y-%m-%dT%H:%M:%SZ</time>", &tm);
    out += text;
}

// Only the text is escaped, so element must be a plain tag name. An empty text writes no element
// at all.
void text_element(std::string &out, const char *element, std::string_view text) {
    if (text.empty())
        return;
    out += '<';
    out += element;
    out += '>';
    escaped(out, text);
    out += "</";
    out += element;
    out += '>';
}

// --- reading ---

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // A blank text ends here, so the search for the last character below always finds one.
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<double> number(std::string_view s) {
    s = trimmed(s);
    // from_chars does not accept a leading plus, so one is dropped first.
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up: "12.5" passes, "12.5m" does not. from_chars also accepts
    // "inf" and "nan", which isfinite turns away.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Drops a namespace prefix, so "gpx:wpt" and "wpt" are read alike; the namespace itself is not
// compared. The result is a view into name.
std::string_view local_name(const XML_Char *name) {
    std::string_view n(name);
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Builds a File from expat's callbacks: start() judges an element by its place in path, collect()
// gathers a leaf's text, and end() stores it in the newest waypoint, track or point. path and
// taken grow and shrink together, one entry per open element.
struct Reader {
    XML_Parser parser = nullptr;
    File file;
    std::vector<std::string> path; // local names from the root down
    // Whether each element of the path is a point or track taken into the file: only their
    // children are read.
    std::vector<bool> taken;
    std::string text; // the collected text of the current leaf
    bool collecting = false;
    bool text_cut = false; // the leaf's text reached kMaxText
    std::string error;
    // Set by a trkseg and cleared by the first point taken after it, which carries it as
    // new_segment.
    bool segment_start = false;

    // Keeps the first error and stops the parser for good. Control still returns to the caller,
    // which must leave by itself, and expat may make a few more calls after a stop, so start() and
    // end() check error.
    void fail(const std::string &what) {
        if (!error.empty())
            return;
        error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " + what;
        XML_StopParser(parser, XML_FALSE);
    }
    // The view points into path, so it must not be used after the next push or pop. Above the root
    // it is empty.
    std::string_view parent(std::size_t up = 1) const {
        return path.size() > up ? std::string_view(path[path.size() - 1 - up]) : "";
    }

    // The lat and lon attributes of a wpt or trkpt, in range.
    bool position_of(const XML_Char **attrs, std::int32_t *lat, std::int32_t *lon) {
        // A missing attribute leaves its optional empty, while one that is not a number becomes
        // NaN, so the two cases get different messages.
        std::optional<double> la, lo;
        for (int i = 0; attrs[i]; i += 2) {
            const std::string_view n = local_name(attrs[i]);
            if (n == "lat")
                la = number(attrs[i + 1]).value_or(NAN);
            else if (n == "lon")
                lo = number(attrs[i + 1]).value_or(NAN);
        }
        if (!la || !lo) {
            fail("a point without lat and lon");
            return false;
        }
        // The tests are negated because comparisons with NaN are false: asking for below -90 or
        // above 90 would let NaN through.
        if (!(*la >= -90 && *la <= 90) || !(*lo >= -180 && *lo <= 180)) {
            fail("a position that is not a number in range (lat -90 to 90, lon -180 to 180)");
            return false;
        }
        *lat = semicircles(*la);
        *lon = semicircles(*lo);
        return true;
    }

    void start(const XML_Char *raw, const XML_Char **attrs) {
        const std::string name(local_name(raw));
        // Both pushes come before any return, because end() pops once per element even after an
        // error.
        path.push_back(name);
        taken.push_back(false);
        collecting = false;
        if (!error.empty())
            return;
        if (path.size() > kMaxDepth) {
            fail("elements nested deeper than " + std::to_string(kMaxDepth));
            return;
        }
        if (path.size() == 1) {
            if (name != "gpx")
                fail("not a GPX document (the root is <" + name + ">)");
            return;
        }
        const std::string_view up = parent();
        const bool in_root = path.size() == 2;
        // This is the parent's entry, as the new element's own is last. It exists because the root
        // has already returned above.
        const bool in_taken = taken[taken.size() - 2];
        if (name == "wpt" && in_root) {
            Waypoint w;
            if (position_of(attrs, &w.lat, &w.lon)) {
                file.waypoints.push_back(w);
                taken.back() = true;
            }
        } else if (name == "trk" && in_root) {
            file.tracks.emplace_back();
            taken.back() = true;
        } else if (name == "trkseg" && up == "trk" && in_taken) {
            segment_start = true;
            taken.back() = true;
        } else if (name == "trkpt" && up == "trkseg" && in_taken) {
            TrackPoint p;
            if (position_of(attrs, &p.lat, &p.lon)) {
                p.new_segment = segment_start;
                segment_start = false;
                file.tracks.back().points.push_back(p);
                taken.back() = true;
            }
        }
        // The parent must be taken, not just rightly named: a name inside wpt/extensions is passed
        // over. A child opened inside a leaf also turns collecting off here, so that leaf's text
        // is dropped.
        collecting =
            in_taken &&
            ((up == "wpt" && (name == "name" || name == "cmt" || name == "sym" || name == "ele")) ||
             (up == "trk" && name == "name") || (up == "trkpt" && name == "ele"));
        text.clear();
        text_cut = false;
    }

    // Adds to the leaf's text up to kMaxText bytes, cut before a character and never inside one:
    // the text is written out again as UTF-8, where half a character is not well-formed. Nothing
    // after the cut is added.
    void collect(std::string_view s) {
        if (!collecting || text_cut)
            return;
        // expat may deliver one text in several pieces, so the room depends on what is already
        // held.
        const std::size_t room = kMaxText - text.size();
        if (s.size() <= room) {
            text.append(s);
            return;
        }
        // s[n] is the first byte left out; if it continues a character, the cut moves back to that
        // character's start. With 1023 bytes held and a two-byte character arriving, room is 1,
        // s[1] is a continuation byte and n drops to 0.
        std::size_t n = room;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        text.append(s.substr(0, n));
        text_cut = true;
    }

    void end() {
        // If collecting is still set, the leaf itself is closing, and its taken parent ensures
        // that back() has an entry. A repeated element overwrites the earlier value.
        if (collecting && error.empty()) {
            const std::string_view name = path.back();
            const std::string_view up = parent();
            if (up == "wpt") {
                Waypoint &w = file.waypoints.back();
                if (name == "name")
                    w.name = std::string(trimmed(text));
                else if (name == "cmt")
                    w.comment = std::string(trimmed(text));
                else if (name == "sym")
                    w.symbol = symbol_of(text);
                else
                    w.altitude = elevation_of(text);
            } else if (up == "trk") {
                file.tracks.back().name = std::string(trimmed(text));
            } else {
                file.tracks.back().points.back().altitude = elevation_of(text);
            }
            collecting = false;
        }
        path.pop_back();
        taken.pop_back();
    }

    // A symbol number; any other symbol is one the program does not know.
    static std::uint16_t symbol_of(std::string_view s) {
        s = trimmed(s);
        unsigned v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        // 65535 is reserved for the unknown symbol, so 65534 is the highest number kept. "Flag",
        // "-1" and an empty text give kUnknownSymbol without failing the file.
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v >= kUnknownSymbol)
            return kUnknownSymbol;
        return static_cast<std::uint16_t>(v);
    }

    float elevation_of(std::string_view s) {
        const auto v = number(s);
        // The limit lies far below the 1e24 of has_altitude(), so an accepted value cannot read as
        // absent. An empty ele fails here as well.
        if (!v || std::fabs(*v) > kMaxElevation) {
            fail("an elevation that is not a number of at most a million metres");
            return kNoAltitude;
        }
        return static_cast<float>(*v);
    }
};

} // namespace

std::int32_t semicircles(double degrees) {
    // 180 degrees rounds to 2147483648, one more than the type holds, and wraps to INT32_MIN
    // below; -180 gives INT32_MIN directly.
    const auto v = static_cast<std::int64_t>(std::llround(degrees * kSemicirclesPerDegree));
    if (v >= 2147483648LL)
        return INT32_MIN; // 180 east is 180 west
    return static_cast<std::int32_t>(std::max<std::int64_t>(v, INT32_MIN));
}

double degrees(std::int32_t semicircles) {
    return semicircles / kSemicirclesPerDegree;
}

std::string to_1252(std::string_view utf8) {
    const std::u16string w = wide_of(CP_UTF8, utf8);
    if (w.empty())
        return {};
    // A single-byte code page needs at most one byte per UTF-16 unit, so no sizing call is made;
    // resize then trims to the count written.
    std::string s(w.size(), '\0');
    const int n = WideCharToMultiByte(1252, 0, w.data(), static_cast<int>(w.size()), s.data(),
                                      static_cast<int>(s.size()), "?", nullptr);
    s.resize(static_cast<std::size_t>(std::max(n, 0)));
    return s;
}

std::string from_1252(std::string_view text) {
    return utf8_of(wide_of(1252, text));
}

std::string write(const File &file) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gpx version=\"1.1\" creator=\"rapi\" "
                      "xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    for (const Waypoint &w : file.waypoints) {
        out += "  ";
        position(out, "wpt", w.lat, w.lon);
        // ele, name, cmt, sym is the order the GPX 1.1 schema sets, so keep it when adding
        // elements.
        elevation(out, w.altitude);
        text_element(out, "name", w.name);
        text_element(out, "cmt", w.comment);
        // The symbol goes out as a number, the form symbol_of() reads; 65535 comes back as
        // kUnknownSymbol.
        out += "<sym>" + std::to_string(w.symbol) + "</sym></wpt>\n";
    }
    for (const Track &t : file.tracks) {
        out += "  <trk>";
        text_element(out, "name", t.name);
        out += "\n";
        bool open = false;
        for (std::size_t i = 0; i < t.points.size(); ++i) {
            const TrackPoint &p = t.points[i];
            // The first point opens a segment even without the flag, so no trkpt is left outside a
            // trkseg. Flags 0, 0, 1 give a segment of two points and one of one.
            if (i == 0 || p.new_segment) {
                if (open)
                    out += "    </trkseg>\n";
                out += "    <trkseg>\n";
                open = true;
            }
            out += "      ";
            position(out, "trkpt", p.lat, p.lon);
            elevation(out, p.altitude);
            time_of(out, p.time);
            out += "</trkpt>\n";
        }
        if (open)
            out += "    </trkseg>\n";
        out += "  </trk>\n";
    }
    out += "</gpx>\n";
    return out;
}

bool read(std::string_view text, File *file, std::string *error) {
    // This limit also keeps the size within the int that XML_Parse takes.
    if (text.size() > kMaxFileBytes) {
        *error = "line 1: the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
        return false;
    }
    Reader r;
    // An encoding named here overrides the one the document declares.
    r.parser = XML_ParserCreate("UTF-8");
    if (!r.parser) {
        *error = "line 1: out of memory";
        return false;
    }
    // The handlers get this pointer back as u, so r must stay in place until parsing ends.
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(
        r.parser,
        [](void *u, const XML_Char *name, const XML_Char **attrs) {
            static_cast<Reader *>(u)->start(name, attrs);
        },
        [](void *u, const XML_Char *) { static_cast<Reader *>(u)->end(); });
    XML_SetCharacterDataHandler(r.parser, [](void *u, const XML_Char *s, int len) {
        static_cast<Reader *>(u)->collect(std::string_view(s, static_cast<std::size_t>(len)));
    });
    // Documents with declarations are refused: no entity is ever expanded.
    XML_SetStartDoctypeDeclHandler(
        r.parser, [](void *u, const XML_Char *, const XML_Char *, const XML_Char *, int) {
            static_cast<Reader *>(u)->fail("a document type declaration (not accepted)");
        });
    // The text goes in as one final piece, so a document cut off halfway is an error.
    const bool parsed =
        XML_Parse(r.parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    // A stop by fail() also makes XML_Parse report failure; its own message is kept. Line and
    // error code must be read before the parser is freed.
    if (!parsed && r.error.empty())
        r.error = "line " + std::to_string(XML_GetCurrentLineNumber(r.parser)) + ": " +
                  XML_ErrorString(XML_GetErrorCode(r.parser));
    XML_ParserFree(r.parser);
    if (!r.error.empty()) {
        *error = r.error;
        return false;
    }
    *file = std::move(r.file);
    return true;
}

std::vector<std::uint8_t> wpt_record(const Waypoint &w) {
    // The zero fill supplies the NUL after each text.
    std::vector<std::uint8_t> r(kWptRec, 0);
    std::memcpy(&r[4], &w.symbol, 2);
    std::memcpy(&r[24], &w.lat, 4);
    std::memcpy(&r[28], &w.lon, 4);
    put_f32(&r[32], has_altitude(w.altitude) ? w.altitude : kNoAltitude);
    const std::string name = to_1252(w.name).substr(0, kNameChars);
    const std::string comment = to_1252(w.comment).substr(0, kCommentChars);
    // The record's texts end at their first NUL; none can come from XML.
    std::memcpy(&r[52], name.data(), name.size());
    // The comment has no fixed offset but follows the name's NUL: "Camp" takes bytes 52 to 55, so
    // its comment starts at 57. At full lengths of 24 and 50 the last byte is 126, well inside the
    // record.
    std::memcpy(&r[52 + name.size() + 1], comment.data(), comment.size());
    return r;
}

Waypoint wpt_from_record(const std::uint8_t *rec) {
    Waypoint w;
    std::memcpy(&w.symbol, rec + 4, 2);
    std::memcpy(&w.lat, rec + 24, 4);
    std::memcpy(&w.lon, rec + 28, 4);
    w.altitude = get_f32(rec + 32);
    constexpr std::size_t kText = 260;
    // The text area runs from 52 to the record's end, 52 + 260 = 312.
    const std::string name = field_text(rec + 52, kText);
    w.name = from_1252(name);
    // A name that leaves no byte after its NUL, or has no NUL, means there is no comment to read.
    if (name.size() + 1 < kText)
        w.comment = from_1252(field_text(rec + 52 + name.size() + 1, kText - name.size() - 1));
    return w;
}

std::vector<std::uint8_t> trk_desc_record(const Track &t) {
    std::vector<std::uint8_t> r(kTrkDesc, 0);
    r[0] = 1;  // shown
    r[1] = 15; // the default colour
    const std::string name = to_1252(t.name).substr(0, kTrackNameChars);
    // At most 29 bytes go in from offset 8, so a zero byte always follows. The count at offset 4
    // stays 0.
    std::memcpy(&r[8], name.data(), name.size());
    return r;
}

TrackDesc trk_desc_from_record(const std::uint8_t *desc) {
    TrackDesc d;
    d.count = get_u32(desc + 4);
    d.name = from_1252(field_text(desc + 8, 51));
    return d;
}

void trk_point_record(const TrackPoint &p, std::uint8_t *rec) {
    // rec must have room for kTrkPoint bytes; those not set below stay 0.
    std::memset(rec, 0, kTrkPoint);
    std::memcpy(rec, &p.lat, 4);
    std::memcpy(rec + 4, &p.lon, 4);
    put_u32(rec + 8, p.time);
    put_f32(rec + 12, has_altitude(p.altitude) ? p.altitude : kNoAltitude);
    // trk_point_from_record() does not read this second float.
    put_f32(rec + 16, kNoAltitude);
    rec[20] = p.new_segment ? 1 : 0;
}

TrackPoint trk_point_from_record(const std::uint8_t *rec) {
    TrackPoint p;
    std::memcpy(&p.lat, rec, 4);
    std::memcpy(&p.lon, rec + 4, 4);
    p.time = get_u32(rec + 8);
    p.altitude = get_f32(rec + 12);
    // Only the value 1 starts a segment; other nonzero values do not.
    p.new_segment = rec[20] == 1;
    return p;
}

} // namespace gpx
