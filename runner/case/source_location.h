// The position of a check in the source, taken at the call site.
//
// std::source_location is not usable with every compiler we build with
// (clang 14 over libstdc++ 12 lacks the builtin it needs, g++ 12 lacks
// __builtin_COLUMN), so this small equivalent takes whichever the compiler has.
#pragma once

#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif

namespace nk {

class SourceLocation {
public:
#if __has_builtin(__builtin_COLUMN)
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) noexcept {
        return SourceLocation(file, line, column);
    }
#else
    static constexpr SourceLocation current(std::source_location where = std::source_location::current()) noexcept {
        return SourceLocation(where.file_name(), where.line(), where.column());
    }
#endif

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
