// Text for interfaces that take wide characters (the Windows API, where
// they are UTF-16) and back. The suite keeps its text in UTF-8 and converts
// only where it meets such an interface.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nk {

// `utf8` as wide characters: UTF-16 where wchar_t has 16 bits (Windows),
// UTF-32 elsewhere. Each maximal ill-formed subpart becomes one U+FFFD, as
// lossy_utf8 decodes it.
std::wstring wide_text(std::string_view utf8);

// Wide characters back as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow_text(std::wstring_view wide);

// A path given in UTF-8 as the file system takes it: its bytes unchanged
// where paths are bytes, converted where they are wide (Windows).
std::filesystem::path native_path(std::string_view utf8);

// A path as UTF-8 text: its bytes unchanged where paths are bytes.
std::string path_text(const std::filesystem::path& path);

}  // namespace nk
