// The position of a check in the source, taken at the call site.
//
// std::source_location is not usable with every compiler we build with
// (clang 14 over libstdc++ 12 lacks the builtin it needs), so this small
// equivalent rests on the builtins both compilers share.
#pragma once

namespace nk {

class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) noexcept {
        return SourceLocation(file, line, column);
    }

    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return column_; }

private:
    constexpr SourceLocation(const char* file, unsigned line, unsigned column) noexcept
        : file_(file), line_(line), column_(column) {}

    const char* file_;
    unsigned line_;
    unsigned column_;
};

}  // namespace nk
