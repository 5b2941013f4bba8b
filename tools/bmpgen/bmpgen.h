// What bmpgen's two generators, the bitmaps (bmpgen.cpp) and the icon resources (icons.cpp),
// share: the manifest's lines and sources, and the rendering of package glyphs.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bmpgen {

inline constexpr const char *kToolVersion = "bmpgen 1";

struct Source {
    std::string dir;     // folder below node_modules (an alias or the package name)
    std::string package; // the package it stands for
    std::string version;
    std::string licence;
    int glyph = 11; // pixel height at which its icons are drawn
};

// The lines of a manifest: "manifest VERSION", "source DIR PACKAGE VERSION LICENCE [glyph=N]"
// and rows of columns separated by "|" (given with their line number); "#" starts a comment.
void read_manifest_lines(const std::string &path, std::string *version,
                         std::vector<Source> *sources, bool glyph_sizes,
                         const std::function<void(const std::string &, int)> &row);
// The columns of a row, each trimmed.
std::vector<std::string> split(const std::string &s, char sep);
// A whole decimal number; fails naming `what` otherwise.
int to_int(const std::string &s, const std::string &what);

// The folder of a run's renderings.
extern std::string g_tmp;
// The version of the installed package in `dir`.
std::string svg_version(const std::string &dir);
// Coverage 0..1 of each pixel of a glyph at w x h.
std::vector<double> coverage(const std::string &svg, int w, int h);

// bmpgen --icons ICONS.manifest OUTDIR NOTICE [SHEET.png]
int icons_main(int argc, char **argv);

} // namespace bmpgen
