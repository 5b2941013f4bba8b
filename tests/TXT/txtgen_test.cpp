// The table check of the string-pool generator refuses a translation that would lay out or
// format differently from English.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef TXTGEN_PATH

namespace {

namespace fs = std::filesystem;

const char *const kLanguageCodes[] = {"en", "de", "fr", "it", "es"};

// Splits at '\n' in binary mode, so the other bytes, a '\r' included, stay in the line and reach
// the copy unchanged.
std::vector<std::string> read_lines(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void write_lines(const fs::path &path, const std::vector<std::string> &lines) {
    std::ofstream out(path, std::ios::binary);
    for (const std::string &line : lines)
        out << line << '\n';
}

std::string read_all(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fault put into one German line: `pick` chooses a line by its English text, `spoil` changes
// the German text of that line.
struct Fault {
    const char *name;
    std::function<bool(const std::string &english)> pick;
    std::function<std::string(std::string german)> spoil;
    const char *message;
};

// The text follows the first tab; a line without one comes back whole, as npos + 1 wraps to 0.
std::string text_of(const std::string &line) {
    return line.substr(line.find('\t') + 1);
}

// Each spoil needs the German line to hold the mark its pick found in the English one; erase and
// replace throw if find returns npos. The line break is the two characters backslash and n, as the
// table spells it.
const Fault kFaults[] = {
    {"LostConversion", [](const std::string &en) { return en.find("%s") != std::string::npos; },
     [](std::string de) { return de.erase(de.find("%s"), 2); }, "format conversions"},
    {"LostTrailingSpace", [](const std::string &en) { return !en.empty() && en.back() == ' '; },
     [](std::string de) { return de.substr(0, de.size() - 1); }, "trailing white space"},
    {"LostLineBreak", [](const std::string &en) { return en.find("\\n") != std::string::npos; },
     [](std::string de) { return de.replace(de.find("\\n"), 2, " "); }, "control characters"},
};

void PrintTo(const Fault &f, std::ostream *out) {
    *out << f.name;
}

class TxtgenCheck : public ::testing::TestWithParam<Fault> {};

TEST_P(TxtgenCheck, RefusesTheSpoiledTable) {
    const Fault &fault = GetParam();
    const fs::path res = fs::path(TESSEL_SOURCE_DIR) / "src" / "TXT" / "res";
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("txtgen-" + std::to_string(rd()));
    fs::create_directories(dir);

    const std::vector<std::string> en = read_lines(res / "txt_en.txt");
    std::vector<std::string> de = read_lines(res / "txt_de.txt");
    std::size_t spoiled = 0;
    // Starts at 1, which leaves 0 free to mean that nothing was spoiled. Line i of both tables
    // must belong to the same id, since the English line chooses which German line changes.
    for (std::size_t i = 1; i < en.size() && !spoiled; ++i) {
        if (!fault.pick(text_of(en[i])))
            continue;
        // The id stays as it was, so the text is the only thing the check can object to.
        const std::string id = de[i].substr(0, de[i].find('\t'));
        de[i] = id + '\t' + fault.spoil(text_of(de[i]));
        spoiled = i;
    }
    ASSERT_NE(spoiled, 0u) << "no English text to spoil";

    std::string cmd = std::string("'") + TXTGEN_PATH + "' --check";
    for (const char *lang : kLanguageCodes) {
        const fs::path table = dir / (std::string("txt_") + lang + ".txt");
        if (std::string(lang) == "de")
            write_lines(table, de);
        else
            fs::copy_file(res / table.filename(), table);
        cmd += " '" + table.string() + "'";
    }
    // The shell's own result is that of the closing echo, so the generator's exit status goes to a
    // file. The 0 expected from std::system only shows that the shell ran; the "1" in the status
    // file is the refusal.
    cmd +=
        " > '" + (dir / "out").string() + "' 2>&1; echo $? > '" + (dir / "status").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    EXPECT_EQ(read_all(dir / "status"), "1\n");
    const std::string out = read_all(dir / "out");
    // The index counts from 0 and the message from 1: a fault at index 4 must be reported as
    // "txt_de.txt:5: ".
    EXPECT_NE(out.find("txt_de.txt:" + std::to_string(spoiled + 1) + ": "), std::string::npos)
        << out;
    EXPECT_NE(out.find(fault.message), std::string::npos) << out;
    // Reached unless an ASSERT ends the test early, in which case the folder stays. Failed EXPECTs
    // still get here, so they print the output themselves.
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Faults, TxtgenCheck, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

#endif
