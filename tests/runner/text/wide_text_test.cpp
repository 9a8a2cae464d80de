/*
 * Checks conversion between UTF-8 and wide strings, and that text survives a trip through a native
 * path. Expected wide strings are literals, so the compiler gives them the platform's own wchar_t
 * encoding and the same rows serve both widths. Ill-formed input is tried from either side.
 */
#include "runner/text/wide_text.h"

#include <gtest/gtest.h>
#include <string>

namespace nk {
namespace {

// UTF-8 to wide characters and back: UTF-16 with surrogate pairs on
// Windows, UTF-32 elsewhere; what is not well-formed becomes U+FFFD.
TEST(WideText, ConvertsBothWaysAndReplacesWhatIsIllFormed) {
    // The last column equals the first only for well-formed input: "a\xe2\x82" returns with one
    // U+FFFD for the cut character, while the encoded surrogate yields three, one per byte.
    const struct {
        const char* name;
        std::string utf8;
        std::wstring wide;
        std::string back;
    } rows[] = {
        {"ascii", "kiv.exe", L"kiv.exe", "kiv.exe"},
        {"two and three bytes", "caf\xc3\xa9 \xe6\x97\xa5", L"caf\u00e9 \u65e5", "caf\xc3\xa9 \xe6\x97\xa5"},
        {"beyond the basic plane", "\xf0\x9f\x98\x80", L"\U0001F600", "\xf0\x9f\x98\x80"},
        {"invalid byte", "a\xff" "b", L"a\uFFFDb", "a\xef\xbf\xbd" "b"},
        {"cut character", "a\xe2\x82", L"a\uFFFD", "a\xef\xbf\xbd"},
        {"encoded surrogate", "\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wide_text(row.utf8), row.wide);
        EXPECT_EQ(narrow_text(wide_text(row.utf8)), row.back);
    }
}

TEST(WideText, UnpairedSurrogateBecomesTheReplacementCharacter) {
    EXPECT_EQ(narrow_text(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
    EXPECT_EQ(narrow_text(std::wstring{L'a', static_cast<wchar_t>(0xDC00), L'b'}), "a\xef\xbf\xbd" "b");
}

TEST(WideText, PathsKeepTheirText) {
    for (const std::string text : {"/tmp/a home", "C:\\Temp\\caf\xc3\xa9", "\xe6\x97\xa5/\xf0\x9f\x98\x80"}) {
        EXPECT_EQ(path_text(native_path(text)), text);
    }
}

}  // namespace
}  // namespace nk
