// Whole expected outputs kept as files under tests/approved/; the one
// normaliser for the times in them, mask_times, is in report_text.h.
//
// expect_approved(name, actual) compares `actual` with the approved file
// byte for byte. Run the tests with NATIVE_KIV_APPROVE=1 to write the
// actual outputs into the files instead (then review the diff and commit).
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/report_text.h"

namespace nk::test {

inline std::string approved_path(std::string_view name) {
    return std::string(NK_SOURCE_DIR) + "/tests/approved/" + std::string(name);
}

// The approved file's text; empty when there is none.
inline std::string approved_text(std::string_view name) {
    std::ifstream in(approved_path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Compares `actual` with tests/approved/`name`, or rewrites that file when
// NATIVE_KIV_APPROVE=1.
inline void expect_approved(std::string_view name, const std::string& actual) {
    const std::string path = approved_path(name);
    const char* approve = std::getenv("NATIVE_KIV_APPROVE");
    if (approve != nullptr && std::string_view(approve) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << actual;
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        return;
    }
    ASSERT_TRUE(std::ifstream(path).good()) << "no approved file " << path
                                            << "; run with NATIVE_KIV_APPROVE=1 to write it";
    const std::string approved = approved_text(name);
    EXPECT_EQ(actual, approved) << "differs from " << path << "; run with NATIVE_KIV_APPROVE=1 to accept it";
}

}  // namespace nk::test
