// docs/kiv-contract.md, the page that tells a kiv author what every case
// does and requires, against the suite it describes:
//
// - its example failure record is the one the built suite writes;
// - every case in the built suite's listing (`--list --format terse`, the
//   listing the CTest registration reads too) has an entry, a line
//   "#### `NAME`", and every such entry names a listed case;
// - every string literal of cases/*.cpp appears on the page as it is spelled
//   in the source: the text between its quotes with escapes as written, or
//   a raw literal's text between its parentheses. Literals in comments, on
//   preprocessor lines (includes, the table's macro) and inside
//   static_assert(...) or sizeof(...) are left out. So every message and
//   prefix a case can fail with is on the page whatever call or wrapper
//   carries it (Token{"..."} included), and so are the tokens, arguments and
//   bodies beside them.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace nk {
namespace {

struct Literal {
    std::string text;  // as spelled between the quotes
    int line = 0;
};

bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The string literals of C++ source `src` that the page must hold (see the
// rule at the top of this file), in source order.
std::vector<Literal> string_literals(std::string_view src) {
    std::vector<Literal> found;
    std::vector<std::string> open_calls;  // the word before each open parenthesis
    std::string last_word;
    int line = 1;
    bool line_start = true;  // only blanks since the last line feed
    std::size_t i = 0;
    const std::size_t n = src.size();
    auto count_lines = [&](std::size_t from, std::size_t to) {
        line += static_cast<int>(std::count(src.begin() + from, src.begin() + to, '\n'));
    };
    auto keep = [&](std::string text, int at) {
        const bool left_out = std::any_of(open_calls.begin(), open_calls.end(), [](const std::string& w) {
            return w == "static_assert" || w == "sizeof";
        });
        if (!left_out) found.push_back(Literal{std::move(text), at});
    };
    while (i < n) {
        const char c = src[i];
        if (c == '\n') {
            ++line;
            line_start = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (line_start && c == '#') {
            // To the end of the line, past any backslash continuations.
            while (i < n && src[i] != '\n') {
                if (src[i] == '\\' && i + 1 < n && src[i + 1] == '\n') {
                    ++line;
                    ++i;
                }
                ++i;
            }
            continue;
        }
        line_start = false;
        if (src.substr(i, 2) == "//") {
            while (i < n && src[i] != '\n') ++i;
            continue;
        }
        if (src.substr(i, 2) == "/*") {
            const std::size_t end = std::min(src.find("*/", i + 2), n);
            count_lines(i, end);
            i = std::min(end + 2, n);
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            // A number, digit separators (1'000) included.
            while (i < n && (word_char(src[i]) || src[i] == '.' || src[i] == '\'')) ++i;
            last_word.clear();
            continue;
        }
        std::string prefix;
        if (word_start(c)) {
            const std::size_t start = i;
            while (i < n && word_char(src[i])) ++i;
            std::string word(src.substr(start, i - start));
            static const std::set<std::string> encodings{"L", "u", "U", "u8"};
            if (i < n && src[i] == '"' && word.back() == 'R' &&
                (word == "R" || encodings.count(word.substr(0, word.size() - 1)))) {
                // R"delim( ... )delim"
                const int at = line;
                const std::size_t open = src.find('(', i);
                const std::string delim(src.substr(i + 1, open - i - 1));
                const std::string close = ")" + delim + "\"";
                const std::size_t end = std::min(src.find(close, open), n);
                std::string text(src.substr(open + 1, end - open - 1));
                count_lines(i, end);
                i = std::min(end + close.size(), n);
                keep(std::move(text), at);
                last_word.clear();
                continue;
            }
            if (!(i < n && src[i] == '"' && encodings.count(word))) {
                last_word = std::move(word);
                continue;
            }
        }
        if (src[i] == '"' || src[i] == '\'') {
            const char quote = src[i];
            const std::size_t start = ++i;
            while (i < n && src[i] != quote && src[i] != '\n') i += src[i] == '\\' ? 2 : 1;
            std::string text(src.substr(start, std::min(i, n) - start));
            ++i;
            if (quote == '"') keep(std::move(text), line);
            last_word.clear();
            continue;
        }
        if (c == '(') {
            open_calls.push_back(last_word);
        } else if (c == ')' && !open_calls.empty()) {
            open_calls.pop_back();
        }
        last_word.clear();
        ++i;
    }
    return found;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::filesystem::path kSource = NK_SOURCE_DIR;

std::string contract_page() { return read_file(kSource / "docs" / "kiv-contract.md"); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The case names in the built suite's terse listing: "NAME: test" lines.
std::set<std::string> listed_cases() {
    test::ProcessRequest request;
    request.argv = {NATIVE_KIV, "--list", "--format", "terse"};
    request.time_limit = std::chrono::seconds(30);
    const test::ProcessResult result = test::run_process(request);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::set<std::string> names;
    for (const std::string& line : lines_of(result.out)) {
        constexpr std::string_view tail = ": test";
        if (line.size() > tail.size() && line.ends_with(tail)) {
            names.insert(line.substr(0, line.size() - tail.size()));
        } else {
            ADD_FAILURE() << "unexpected line in the listing: " << line;
        }
    }
    return names;
}

// The names of the page's case entries, "#### `NAME`" lines.
std::set<std::string> page_entries(const std::string& page) {
    std::set<std::string> names;
    for (const std::string& line : lines_of(page)) {
        constexpr std::string_view head = "#### `";
        if (line.starts_with(head) && line.size() > head.size() + 1 && line.back() == '`') {
            names.insert(line.substr(head.size(), line.size() - head.size() - 1));
        }
    }
    return names;
}

TEST(ContractPage, HasOneEntryPerCaseOfTheBuiltSuite) {
    const std::set<std::string> listed = listed_cases();
    ASSERT_FALSE(listed.empty());
    const std::set<std::string> entries = page_entries(contract_page());
    for (const std::string& name : listed) {
        EXPECT_TRUE(entries.count(name)) << "docs/kiv-contract.md has no entry \"#### `" << name << "`\"";
    }
    for (const std::string& name : entries) {
        EXPECT_TRUE(listed.count(name)) << "docs/kiv-contract.md has an entry for " << name
                                        << ", which the suite does not list";
    }
}

TEST(ContractPage, HoldsEveryStringLiteralOfTheCases) {
    const std::string page = contract_page();
    std::size_t checked = 0;
    for (const auto& file : std::filesystem::directory_iterator(kSource / "cases")) {
        if (file.path().extension() != ".cpp") continue;
        for (const Literal& literal : string_literals(read_file(file.path()))) {
            if (literal.text.empty()) continue;
            ++checked;
            EXPECT_TRUE(page.find(literal.text) != std::string::npos)
                << "docs/kiv-contract.md lacks \"" << literal.text << "\" ("
                << file.path().filename().string() << ":" << literal.line << ")";
        }
    }
    // The case source holds well over a hundred; few found means the
    // reading broke.
    RecordProperty("literals", static_cast<int>(checked));
    EXPECT_GT(checked, 100u);
}

// The page's example failure record is the one the built suite writes: the
// suite built against the kiv double, whose `deliver` exits 1 under this
// fault, runs the case the example shows.

// `text` with the column of every "failed at FILE:LINE:COLUMN:" made
// "COLUMN": the last ":LINE:COLUMN:" of such a line.
std::string without_columns(std::string text) {
    auto digits_before = [&](std::size_t end) {  // start of the digits ending at `end`
        std::size_t at = end;
        while (at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9') --at;
        return at;
    };
    for (std::size_t at = text.find("failed at "); at != std::string::npos; at = text.find("failed at ", at + 1)) {
        const std::size_t line_end = std::min(text.find('\n', at), text.size());
        for (std::size_t colon = text.rfind(':', line_end - 1); colon != std::string::npos && colon > at;
             colon = text.rfind(':', colon - 1)) {
            const std::size_t column = digits_before(colon);
            if (column == colon || column == 0 || text[column - 1] != ':') continue;
            const std::size_t line = digits_before(column - 1);
            if (line == column - 1 || line == 0 || text[line - 1] != ':') continue;
            text.replace(column, colon - column, "COLUMN");
            break;
        }
    }
    return text;
}

TEST(ContractPage, ShowsTheRecordTheSuiteWrites) {
    test::ProcessRequest request;
    request.argv = {NATIVE_KIV_DOUBLE, "--exact", "native_deliver", "--test-threads", "1"};
    request.env = {{"KIV_FAULT", "deliver_exit_1"},
                   {"NATIVE_KIV_BACKTRACE", std::nullopt},
                   {"NATIVE_KIV_TRANSCRIPT", std::nullopt},
                   {"NATIVE_KIV_KEEP", std::nullopt},
                   {"NATIVE_KIV_NOCAPTURE", std::nullopt}};
    request.time_limit = std::chrono::seconds(60);
    const test::ProcessResult result = test::run_process(request);
    ASSERT_EQ(result.exit_code, 101) << result.out << result.err;
    // From the record's first line to the end of the note that follows it.
    const std::size_t start = result.out.find("thread 'native_deliver' (");
    ASSERT_NE(start, std::string::npos) << result.out;
    const std::size_t note = result.out.find("\nnote: ", start);
    ASSERT_NE(note, std::string::npos) << result.out;
    const std::size_t end = result.out.find('\n', note + 1);
    ASSERT_NE(end, std::string::npos) << result.out;
    std::string block;  // as an indented block of the page
    for (const std::string& line : lines_of(result.out.substr(start, end + 1 - start))) block += "    " + line + "\n";
    // The column is where the compiler places the check's call (g++ and
    // clang++ differ), so it is left out of the comparison.
    const std::string page = without_columns(contract_page());
    EXPECT_NE(page.find("\n\n" + without_columns(block) + "\n"), std::string::npos)
        << "docs/kiv-contract.md should show the record as the suite writes it:\n"
        << block;
}

TEST(ContractPage, IsLinkedFromTheReadme) {
    EXPECT_NE(read_file(kSource / "README.md").find("(docs/kiv-contract.md)"), std::string::npos);
}

// The rule by which literals are taken, on a source that holds each thing
// it must take or leave out.
TEST(StringLiterals, TakesLiteralsOfCodeOnlyAsSpelled) {
    const std::string src =
        "#include \"fixtures/checks.h\"\n"
        "#define ENTRY(x) \\\n"
        "    { .path = \"in a macro\" }\n"
        "// a \"commented\" literal\n"
        "/* and \"another\"\n   one */\n"
        "constexpr unsigned kColumn = sizeof(\"CASE(\");\n"
        "static_assert(ok(), \"assertion text\");\n"
        "int big = 1'000; char q = '\"';\n"
        "void body() {\n"
        "    check_contains(text, Token{\"READY:testid\"}, Prefix{\"got: \"});\n"
        "    run(\"say \\\"hi\\\"\\n\", R\"({\"k\":1,)\" R\"x(\"s\":\")\")x\");\n"
        "}\n";
    std::vector<std::pair<std::string, int>> got;
    for (const Literal& literal : string_literals(src)) got.emplace_back(literal.text, literal.line);
    const std::vector<std::pair<std::string, int>> want{
        {"READY:testid", 11},
        {"got: ", 11},
        {R"(say \"hi\"\n)", 12},
        {R"({"k":1,)", 12},
        {R"w("s":")")w", 12},
    };
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace nk
