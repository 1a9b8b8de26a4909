// The README's one table of exit codes says what the programs do: for each
// program (and the service's own service-specific codes) the numbers in the
// table are exactly the codes that the program's one list defines, each
// with one meaning.
#include "harness.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using namespace jovtest;

namespace {

// Joins the path to the source tree root given by JOVTEST_SOURCE_DIR, then reads the file through
// hostPath.
std::string source(const std::string& rel) { return readFile(hostPath(std::string(JOVTEST_SOURCE_DIR) + "/" + rel)); }

// The values of the `enum ExitCode` block of a source file, by name.
std::map<std::string, long long> enumCodes(const std::string& text) {
    std::map<std::string, long long> codes;
    // Only the first `enum ExitCode` in the text counts; without one the map stays empty, which
    // the test reports as "its codes were not found".
    const size_t at = text.find("enum ExitCode");
    if (at == std::string::npos) return codes;
    // The block ends at the first "};" after the enum; if none follows, end is npos and substr
    // takes the rest of the text.
    const size_t end = text.find("};", at);
    const std::string block = text.substr(at, end - at);
    // Only entries with a literal number are seen: "kExitUsage = 2," gives {"kExitUsage", 2},
    // while an implicit value or one set from another name is skipped. A repeated name keeps its
    // last value.
    static const std::regex entry(R"((kExit\w+)\s*=\s*(-?\d+))");
    for (std::sregex_iterator it(block.begin(), block.end(), entry), stop; it != stop; ++it)
        codes[(*it)[1]] = std::stoll((*it)[2]);
    return codes;
}

// The service-specific exit codes: the kServiceExit constants.
std::map<std::string, long long> serviceCodes(const std::string& text) {
    std::map<std::string, long long> codes;
    // Searches the whole text, not one block, and needs a non-negative number followed by ';', so
    // "kServiceExitBusy = 3;" matches.
    static const std::regex entry(R"((kServiceExit\w+)\s*=\s*(\d+)\s*;)");
    for (std::sregex_iterator it(text.begin(), text.end(), entry), stop; it != stop; ++it)
        codes[(*it)[1]] = std::stoll((*it)[2]);
    return codes;
}

struct Row {
    std::string program, code, meaning;
};

// The rows of the table under "## Exit codes".
std::vector<Row> tableRows(const std::string& readme) {
    std::vector<Row> rows;
    // The heading must be a line of exactly "## Exit codes"; the section runs to the next "## "
    // heading or to the end of the README.
    const size_t at = readme.find("\n## Exit codes\n");
    if (at == std::string::npos) return rows;
    const size_t end = readme.find("\n## ", at + 1);
    std::istringstream in(readme.substr(at, end - at));
    for (std::string line; std::getline(in, line);) {
        // Lines not starting with "| " and the header row starting "| program" are skipped.
        if (line.rfind("| ", 0) != 0 || line.rfind("| program", 0) == 0) continue;
        std::vector<std::string> cells;
        // A cell ends at " |" and the next starts three characters on, past " | ": "| `jovcmd` | 2
        // | usage |" gives "`jovcmd`", "2", "usage". The last cell needs its closing " |".
        for (size_t from = 2; from < line.size();) {
            const size_t bar = line.find(" |", from);
            if (bar == std::string::npos) break;
            cells.push_back(line.substr(from, bar - from));
            from = bar + 3;
        }
        // A row with any other count of cells fails the test, but parsing goes on.
        if (cells.size() == 3) rows.push_back({cells[0], cells[1], cells[2]});
        else ADD_FAILURE() << "a row of three cells: " << line;
    }
    return rows;
}

bool isNumber(const std::string& s) { return std::regex_match(s, std::regex("-?\\d+")); }

} // namespace

TEST(ExitCodes, TheReadmeTableIsThePrograms) {
    const std::string readme = source("README.md");
    ASSERT_FALSE(readme.empty());
    const std::vector<Row> rows = tableRows(readme);
    ASSERT_FALSE(rows.empty()) << "no table under \"## Exit codes\"";
    const std::string jovservice = source("jovservice/rules.h");
    // Keys must equal the table's first cell exactly, backticks included; rules.h yields both the
    // `jovservice` enum and the service's constants.
    const std::map<std::string, std::map<std::string, long long>> defined = {
        {"`jovsvr`", enumCodes(source("jovsvr/jovsvr.h"))},
        {"`jovservice`", enumCodes(jovservice)},
        {"the service", serviceCodes(jovservice)},
        {"`jovpatch`", enumCodes(source("jovpatch/jovpatch.h"))},
        {"`jovcmd`", enumCodes(source("jovcmd/main.cpp"))},
    };
    std::map<std::string, std::set<long long>> documented;
    for (const Row& r : rows) {
        EXPECT_TRUE(defined.count(r.program)) << "a program the test does not know: " << r.program;
        EXPECT_FALSE(r.meaning.empty()) << r.program << " " << r.code;
        // The one non-numeric code allowed is "the child's code", and it adds nothing to the
        // documented set.
        if (!isNumber(r.code)) {
            EXPECT_EQ(r.code, "the child's code") << r.program;
            continue;
        }
        EXPECT_TRUE(documented[r.program].insert(std::stoll(r.code)).second)
            << r.program << " " << r.code << " has two rows: one code, one meaning";
    }
    // A known program with no rows compares against the empty set that documented[program]
    // creates, so its codes must then be empty too.
    for (const auto& [program, codes] : defined) {
        SCOPED_TRACE(program);
        EXPECT_FALSE(codes.empty()) << "its codes were not found";
        std::set<long long> values;
        for (const auto& [name, value] : codes) {
            EXPECT_TRUE(values.insert(value).second) << name << " shares its code " << value;
        }
        EXPECT_EQ(documented[program], values) << "the table's codes and the program's";
    }
}
