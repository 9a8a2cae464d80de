// The case table against the source it was built from: every recorded
// position must point at the case's name in cases/native_kiv.cpp.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/case/case_descriptor.h"

namespace nk {
namespace {

// Element i holds line i + 1 of the source. A file that cannot be opened gives an empty vector,
// which the test below stops on.
std::vector<std::string> source_lines() {
    std::ifstream in(std::string(NK_SOURCE_DIR) + "/cases/native_kiv.cpp");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The cast keeps a negative char out of std::isalnum, where it would be undefined behaviour.
bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

TEST(CaseTable, PositionsPointAtEachNameInTheSource) {
    const std::vector<std::string> lines = source_lines();
    ASSERT_FALSE(lines.empty());
    for (const CaseDescriptor& c : case_table()) {
        SCOPED_TRACE(std::string(c.name));
        // Lines count from 1: a 0 would wrap in the index start_line - 1, so both bounds must hold
        // before lines is read.
        ASSERT_GE(c.start_line, 1u);
        ASSERT_LE(c.start_line, lines.size());
        EXPECT_EQ(c.end_line, c.start_line);
        // end_col is one past the name, counted from 1: a 14-character name at column 6 has
        // end_col 20, and its neighbours are at indices 4 and 19.
        EXPECT_EQ(c.end_col, c.start_col + c.name.size());
        const std::string& line = lines[c.start_line - 1];
        ASSERT_GE(line.size(), c.end_col - 1);
        EXPECT_EQ(line.substr(c.start_col - 1, c.name.size()), c.name);
        // The name stands alone: nothing of an identifier right before or after it.
        if (c.start_col > 1) {
            EXPECT_FALSE(identifier_char(line[c.start_col - 2]));
        }
        if (c.end_col - 1 < line.size()) {
            EXPECT_FALSE(identifier_char(line[c.end_col - 1]));
        }
    }
}

TEST(CaseTable, HoldsTheTwentyTwoCasesInNameOrder) {
    const auto table = case_table();
    ASSERT_EQ(table.size(), 22u);
    // Strictly less, so a duplicate name fails as well as a misplaced one.
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
    for (const CaseDescriptor& c : table) {
        EXPECT_EQ(c.source_path, "native_kiv");
        EXPECT_EQ(c.kind, CaseKind::integration);
        EXPECT_FALSE(c.ignore);
        EXPECT_FALSE(c.ignore_message.has_value());
        EXPECT_EQ(c.expected_failure.kind, ExpectedFailure::Kind::none);
        EXPECT_NE(c.body, nullptr);
    }
}

}  // namespace
}  // namespace nk
