/*
 * Finds, reads and evaluates compiled terminfo descriptions without a curses library. A terminal
 * type is turned into a path, the file is loaded under a size limit, and its bytes are parsed into
 * a few capabilities that are still unexpanded. Expansion is a separate step: a small stack
 * machine, built afresh for each call, runs the capability's % directives and collects the output,
 * and padding marks are removed from the result afterwards. Bad input at any of the lookup,
 * parsing or expansion steps gives an empty optional, not an exception or partial text.
 */
#include "runner/terminal/terminfo.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runner/text/utf8.h"

namespace nk {

namespace {

// Positions of the capabilities we read, in the standard order of the
// compiled format.
constexpr std::size_t kMaxColorsIndex = 13;
constexpr std::size_t kSgr0Index = 39;
constexpr std::size_t kSgrIndex = 131;
constexpr std::size_t kOpIndex = 297;
constexpr std::size_t kSetafIndex = 359;
constexpr std::size_t kSetabIndex = 360;

#ifdef _WIN32
// No terminal is opened by a path there; the descriptor is not inherited,
// and the bytes are read as they are.
constexpr int kOpenFlags = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
// O_NONBLOCK keeps a FIFO planted in the database from hanging us.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#endif

// Octal 0432 is 0x011A, so such a file begins with the bytes 1A 01.
constexpr unsigned kLegacyMagic = 0432;    // 16-bit numbers
constexpr unsigned kExtendedMagic = 01036;  // 32-bit numbers

// Real descriptions are a few kilobytes; the standard part of the format
// cannot exceed about 600 KB, so anything larger is not a description.
constexpr std::size_t kMaxFileSize = 1 << 20;

// Low byte first, whatever the host's byte order. Nothing is checked here: the caller must know
// that at + 1 lies inside the bytes.
unsigned read_u16(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

std::int32_t read_i32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Assembled unsigned, since shifting a byte into the sign bit of a signed int is best
        // avoided; the cast at the end restores negative values.
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return static_cast<std::int32_t>(v);
}

// Header counts are signed 16-bit values; negative ones are invalid.
std::optional<std::size_t> read_count(std::string_view bytes, std::size_t at) {
    const unsigned v = read_u16(bytes, at);
    if (v >= 0x8000) return std::nullopt;
    return v;
}

}  // namespace

// Layout: a 12-byte header, names, booleans, numbers, string offsets, then the string table. The
// sizes in the header are checked against the input before any section is read.
std::optional<TerminfoDescription> parse_terminfo(std::string_view bytes) {
    constexpr std::size_t kHeaderSize = 12;
    if (bytes.size() < kHeaderSize) return std::nullopt;
    const unsigned magic = read_u16(bytes, 0);
    std::size_t number_size = 0;
    if (magic == kLegacyMagic) {
        number_size = 2;
    } else if (magic == kExtendedMagic) {
        number_size = 4;
    } else {
        return std::nullopt;
    }
    const auto names_size = read_count(bytes, 2);
    const auto bools_size = read_count(bytes, 4);
    const auto number_count = read_count(bytes, 6);
    const auto string_count = read_count(bytes, 8);
    const auto table_size = read_count(bytes, 10);
    if (!names_size || !bools_size || !number_count || !string_count || !table_size ||
        *names_size == 0) {
        return std::nullopt;
    }

    // Sections follow each other; numbers start on an even offset. All
    // sizes are below 2^15, so these sums cannot overflow.
    std::size_t numbers_at = kHeaderSize + *names_size + *bools_size;
    // Offsets count from the start of the file. With 10 bytes of names and 15 of booleans the sum
    // is 12 + 10 + 15 = 37, so the numbers start at 38.
    numbers_at += numbers_at % 2;
    const std::size_t offsets_at = numbers_at + *number_count * number_size;
    const std::size_t table_at = offsets_at + *string_count * 2;
    // This one test covers all later reads, because the numbers and offsets lie before the table.
    // Bytes after the table are allowed and ignored.
    if (table_at + *table_size > bytes.size()) return std::nullopt;
    const std::string_view table = bytes.substr(table_at, *table_size);

    TerminfoDescription description;
    // The number section may stop early; with 13 entries or fewer the colour count is absent.
    if (kMaxColorsIndex < *number_count) {
        const std::size_t at = numbers_at + kMaxColorsIndex * number_size;
        // The 16-bit value must be sign-extended: 0xFFFF has to become -1 here, not 65535 colours.
        const long value = number_size == 2 ? static_cast<std::int16_t>(read_u16(bytes, at))
                                            : static_cast<long>(read_i32(bytes, at));
        // -1 marks an absent number, -2 a cancelled one.
        if (value >= 0) description.colors = value;
    }

    auto string_at = [&](std::size_t index) -> std::optional<std::string> {
        // A description may also end before the later strings: with 300 offsets op (297) can be
        // read, but setaf (359) is absent.
        if (index >= *string_count) return std::nullopt;
        const unsigned offset = read_u16(bytes, offsets_at + index * 2);
        // 0xFFFF marks an absent string, 0xFFFE a cancelled one.
        if (offset >= 0x8000 || offset >= table.size()) return std::nullopt;
        // The string must end inside the table; one without a terminating NUL is treated as absent
        // rather than read past the end.
        const std::size_t end = table.find('\0', offset);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(table.substr(offset, end - offset));
    };
    description.setaf = string_at(kSetafIndex);
    description.setab = string_at(kSetabIndex);
    description.sgr0 = string_at(kSgr0Index);
    description.sgr = string_at(kSgrIndex);
    description.op = string_at(kOpIndex);
    return description;
}

std::optional<TerminfoDescription> read_terminfo_file(const std::string& path) {
    int fd;
    // A signal can interrupt open before it succeeds; that is retried, while any other error ends
    // the attempt.
    do {
        fd = ::open(path.c_str(), kOpenFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;

    std::string bytes;
    bool ok = false;
    struct stat st {};
    // The checks use the open descriptor, so they apply to the very file that is read.
    // Directories, FIFOs and devices leave ok false and are never read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uintmax_t>(st.st_size) <= kMaxFileSize) {
        // Read to end of file, but never more than the size limit, in case
        // the file grows while we read it.
        std::array<char, 8192> buffer;
        ok = true;
        while (true) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            bytes.append(buffer.data(), static_cast<std::size_t>(n));
            // Tested after the append, so the buffer can pass the limit by at most one 8192-byte
            // read.
            if (bytes.size() > kMaxFileSize) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return parse_terminfo(bytes);
}

namespace {

// Follows symbolic links, and any failure of stat, not just a missing file, counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string to_lower_hex(std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // The do-while makes 0 come out as "0" instead of an empty string.
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

}  // namespace

std::optional<std::string> find_terminfo(std::string_view term, const TerminfoSearchPath& search) {
    // A type with a slash would lead the lookup out of the subdirectory
    // its first character names.
    if (term.empty() || term.find('/') != std::string_view::npos || !is_valid_utf8(term)) {
        return std::nullopt;
    }
    // The checks above must come first: the decoded code is dereferenced below without a test.
    const Utf8Unit first_character = decode_utf8(term);
    const std::string first(term.substr(0, first_character.length));
    // The database names its subdirectories by the first character or by its hex code. For xterm
    // these are x and 78, so both D/x/xterm and D/78/xterm are tried in a directory D.
    const std::string hex = to_lower_hex(*first_character.code);

    std::vector<std::string> directories;
    // TERMINFO is searched ahead of everything else, but a miss there goes on to the other
    // directories.
    if (search.terminfo) directories.push_back(*search.terminfo);
    // When TERMINFO_DIRS is set, even to an empty string, it replaces the home and system
    // directories below.
    if (search.terminfo_dirs) {
        std::string_view rest = *search.terminfo_dirs;
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            // An empty entry stands for the system directory: "/a::/b" gives /a,
            // /usr/share/terminfo and /b. A leading or trailing colon adds such an entry too.
            directories.push_back(entry.empty() ? std::string("/usr/share/terminfo")
                                                : std::string(entry));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    } else {
        // An empty HOME names no directory (it would make the path relative).
        if (search.home && !search.home->empty()) directories.push_back(*search.home + "/.terminfo");
        directories.push_back("/etc/terminfo");
        directories.push_back("/lib/terminfo");
        directories.push_back("/usr/share/terminfo");
        directories.push_back("/boot/system/data/terminfo");
    }

    for (const std::string& directory : directories) {
        if (!exists(directory)) continue;
        for (const std::string* sub : {&first, &hex}) {
            std::string path = directory + "/" + *sub + "/";
            path.append(term);
            // Order decides: the first path that exists ends the search, and its contents are not
            // looked at here.
            if (exists(path)) return path;
        }
    }
    return std::nullopt;
}

namespace {

// Bounds that keep hostile descriptions cheap to evaluate.
constexpr std::size_t kMaxExpansion = 4096;
constexpr std::size_t kStackDepth = 20;

// Runs one capability string once. The text is read left to right through pos_, directives
// exchange ints over stack_, and output gathers in out_. Each directive returns false when the
// string is malformed or the output too long, which ends the whole run. The view in text_ must
// outlive the object.
class Evaluator {
public:
    Evaluator(std::string_view text, std::span<const int> parameters) : text_(text) {
        // Missing parameters stay 0, and those beyond the ninth are ignored.
        for (std::size_t i = 0; i < parameters.size() && i < params_.size(); ++i) {
            params_[i] = parameters[i];
        }
    }

    std::optional<std::string> run() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c != '%') {
                if (!emit(std::string_view(&c, 1))) return std::nullopt;
                continue;
            }
            if (!directive()) return std::nullopt;
        }
        // Moves the output away, so an object is good for one run.
        return std::move(out_);
    }

private:
    // Values are C ints; arithmetic wraps instead of overflowing.
    static int wrap(std::int64_t v) {
        // Keeps the low 32 bits: 2147483648 becomes -2147483648.
        return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    }

    void push(int v) {
        // Like tparm, a full stack drops what is pushed.
        if (depth_ < stack_.size()) stack_[depth_++] = v;
    }

    // An empty stack yields 0, so a bare %d prints 0 and nothing is read below the array.
    int pop() { return depth_ == 0 ? 0 : stack_[--depth_]; }

    bool emit(std::string_view s) {
        // Checked before appending, so the output never exceeds the limit.
        if (out_.size() + s.size() > kMaxExpansion) return false;
        out_.append(s);
        return true;
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Does no bounds check; callers test at_end first.
    char next() { return text_[pos_++]; }

    bool directive() {
        if (at_end()) return false;
        // A printf-style conversion: %[[:]flags][width[.precision]]conv.
        // Without ':' only '#' and ' ' can be flags: '-' and '+' are
        // operators.
        const std::size_t start = pos_;
        Format f;
        if (text_[pos_] == ':') {
            ++pos_;
            while (!at_end() && std::string_view("-+# ").find(text_[pos_]) != std::string_view::npos) {
                set_flag(f, next());
            }
        } else {
            while (!at_end() && (text_[pos_] == '#' || text_[pos_] == ' ')) set_flag(f, next());
        }
        // The zeros are consumed as a flag, so %02d leaves just 2 for the width.
        if (!at_end() && text_[pos_] == '0') {
            f.zero = true;
            while (!at_end() && text_[pos_] == '0') ++pos_;
        }
        if (!read_number(f.width)) return false;
        if (!at_end() && text_[pos_] == '.') {
            ++pos_;
            // A dot without digits means precision 0, which differs from no precision: %.d prints
            // the value 0 as nothing.
            f.precision = 0;
            if (!read_number(*f.precision)) return false;
        }
        // Tells %+, the addition, from %:+d, a conversion with a plus flag.
        const bool has_format = pos_ != start;
        if (at_end()) return false;
        const char code = next();
        switch (code) {
            case 'd': case 'o': case 'x': case 'X': case 'c':
                return emit(format_number(f, code, pop()));
            case 's':
                // The stack holds only ints, so %s prints the decimal text of the number.
                return emit(format_text(f, std::to_string(pop())));
            default:
                break;
        }
        // Flags, width or precision make sense only before a conversion, so a string such as %5+
        // is rejected.
        if (has_format) return false;
        return operation(code);
    }

    struct Format {
        bool left = false, plus = false, space = false, alternate = false, zero = false;
        std::size_t width = 0;
        std::optional<std::size_t> precision;
    };

    static void set_flag(Format& f, char c) {
        switch (c) {
            case '-': f.left = true; break;
            case '+': f.plus = true; break;
            case '#': f.alternate = true; break;
            case ' ': f.space = true; break;
            default: break;
        }
    }

    // Adds digits to a value that the caller has set to 0; no digits leave it so. Testing the
    // limit at each digit keeps the multiplication far from overflow and bounds the padding.
    bool read_number(std::size_t& value) {
        while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + static_cast<std::size_t>(next() - '0');
            if (value > kMaxExpansion) return false;
        }
        return true;
    }

    // zero_at is the position where zeros may be inserted, npos when zeros are not allowed. Left
    // alignment wins over zeros. For %05d and -42, two zeros go in at position 1, after the sign,
    // giving -0042.
    static std::string pad(const Format& f, std::string body, std::size_t zero_at) {
        if (body.size() >= f.width) return body;
        const std::size_t fill = f.width - body.size();
        if (f.left) return body.append(fill, ' ');
        if (f.zero && zero_at != std::string::npos) return body.insert(zero_at, fill, '0');
        return body.insert(0, fill, ' ');
    }

    static std::string format_text(const Format& f, std::string text) {
        // For %s the precision is a maximum length: %.1s of 42 prints 4.
        if (f.precision && text.size() > *f.precision) text.resize(*f.precision);
        return pad(f, std::move(text), std::string::npos);
    }

    // printf's rules for %d, %o, %x, %X and %c on an int.
    static std::string format_number(const Format& f, char code, int value) {
        if (code == 'c') {
            return pad(f, std::string(1, static_cast<char>(value)), std::string::npos);
        }
        std::string prefix;
        std::uint32_t magnitude;
        unsigned base = 10;
        if (code == 'd') {
            // Negating as unsigned gives the smallest int its magnitude, 2147483648, where a
            // signed negation would overflow.
            magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                  : static_cast<std::uint32_t>(value);
            if (value < 0) {
                prefix = "-";
            } else if (f.plus) {
                prefix = "+";
            } else if (f.space) {
                prefix = " ";
            }
        } else {
            // Octal and hex show the bit pattern, so %x of -1 prints ffffffff.
            magnitude = static_cast<std::uint32_t>(value);
            base = code == 'o' ? 8 : 16;
        }
        const char* digits = code == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        std::string body;
        // The value 0 produces no digits here. The minimum below supplies the single 0, unless a
        // precision of 0 asks for none.
        for (std::uint32_t m = magnitude; m != 0; m /= base) body.insert(body.begin(), digits[m % base]);
        const std::size_t minimum = f.precision ? *f.precision : 1;
        if (body.size() < minimum) body.insert(0, minimum - body.size(), '0');
        if (f.alternate) {
            // The alternate octal form needs one leading zero and adds none if it is there: %#o
            // turns 8 into 010 and leaves 0 as 0.
            if (code == 'o' && (body.empty() || body[0] != '0')) body.insert(body.begin(), '0');
            if ((code == 'x' || code == 'X') && magnitude != 0) prefix = code == 'x' ? "0x" : "0X";
        }
        // The zero flag is ignored when a precision is given.
        Format g = f;
        // So %05.3d of 7 is padded with spaces, to two spaces and 007.
        if (f.precision) g.zero = false;
        // Zeros go after the prefix: %#06x of 255 gives 0x00ff.
        return pad(g, prefix + body, prefix.size());
    }

    // Skips to just after the %e or %; that ends a false %t branch, or,
    // with `to_end_only`, to just after the %; that closes the current
    // conditional. Nested conditionals are stepped over.
    void skip_branch(bool to_end_only) {
        int level = 0;
        while (pos_ < text_.size()) {
            // The character after % is consumed with it, so in %%; the second % does not pair up
            // with the semicolon and end the branch early.
            if (text_[pos_++] != '%' || pos_ >= text_.size()) continue;
            const char c = text_[pos_++];
            if (c == '?') {
                // Counts the conditionals opened inside the skipped text, so that their %e and %;
                // are not taken for the current one's. If the text ends first, the run ends with
                // the output so far.
                ++level;
            } else if (c == ';') {
                if (level == 0) return;
                --level;
            } else if (c == 'e' && level == 0 && !to_end_only) {
                return;
            }
        }
    }

    // Points slot at the variable's storage, a to z or A to Z. Both sets belong to this object, so
    // every expansion starts with all of them 0.
    bool variable(char name, int*& slot) {
        if (name >= 'a' && name <= 'z') {
            slot = &dynamic_[static_cast<std::size_t>(name - 'a')];
        } else if (name >= 'A' && name <= 'Z') {
            slot = &static_[static_cast<std::size_t>(name - 'A')];
        } else {
            return false;
        }
        return true;
    }

    // Every directive that is not a conversion.
    bool operation(char code) {
        switch (code) {
            case '%': return emit("%");
            case 'p': return push_parameter();
            case 'P':
            case 'g': return variable_operation(code);
            case '\'': return push_character();
            case '{': return push_integer();
            case 'l':
                // Replaces the top value by the length of its decimal text, sign included: -12
                // gives 3.
                push(static_cast<int>(std::to_string(pop()).size()));
                return true;
            case 'i':
                // Converts zero-based parameters to one-based, for the first two only. It affects
                // just the %p directives after it: with 4 and 9, %i%p1%d;%p2%d gives 5;10.
                params_[0] = wrap(std::int64_t{params_[0]} + 1);
                params_[1] = wrap(std::int64_t{params_[1]} + 1);
                return true;
            case '!':
                push(pop() == 0 ? 1 : 0);
                return true;
            case '~':
                push(~pop());
                return true;
            case '?':
            case ';':
            case 't':
            case 'e': return conditional(code);
            default: return binary_operation(code);
        }
    }

    // %p1 to %p9.
    bool push_parameter() {
        if (at_end()) return false;
        const char d = next();
        if (d < '1' || d > '9') return false;
        push(params_[static_cast<std::size_t>(d - '1')]);
        return true;
    }

    // %Pa sets a variable from the stack, %ga pushes it.
    bool variable_operation(char code) {
        if (at_end()) return false;
        int* slot = nullptr;
        if (!variable(next(), slot)) return false;
        if (code == 'P') {
            *slot = pop();
        } else {
            push(*slot);
        }
        return true;
    }

    // %'c' pushes the character c.
    bool push_character() {
        // The length test must come first, since it makes the look at the closing quote valid.
        if (pos_ + 2 > text_.size() || text_[pos_ + 1] != '\'') return false;
        // Pushes the byte as 0 to 255, so '0' gives 48 and bytes above 127 do not turn negative.
        push(static_cast<unsigned char>(text_[pos_]));
        pos_ += 2;
        return true;
    }

    // %{nn} pushes the integer nn, wrapped to an int.
    bool push_integer() {
        std::int64_t value = 0;
        bool negative = false;
        if (!at_end() && text_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + (next() - '0');
            // Checked at each digit, so the 64-bit value cannot overflow. The largest accepted
            // number, 4294967295, wraps to -1 when pushed.
            if (value > 0xFFFFFFFFLL) return false;
        }
        if (at_end() || next() != '}') return false;
        push(wrap(negative ? -value : value));
        return true;
    }

    // %? %t %e %; : the if-then-else of the language.
    bool conditional(char code) {
        // The condition is popped whether it holds or not. A false one resumes after %e, where a
        // further condition and %t may follow, so else-if chains need no code of their own. %? and
        // %; do nothing when reached.
        if (code == 't' && pop() == 0) skip_branch(false);
        // %e is reached only at the end of a branch that was taken.
        if (code == 'e') skip_branch(true);
        return true;
    }

    // Binary operators take the second operand from the top.
    bool binary_operation(char code) {
        // With 7 and 3 pushed in that order, b is 3 and a is 7, so %- gives 4.
        const int b = pop();
        const int a = pop();
        const std::int64_t x = a, y = b;
        switch (code) {
            case '+': push(wrap(x + y)); return true;
            case '-': push(wrap(x - y)); return true;
            case '*': push(wrap(x * y)); return true;
            // Division by zero gives 0 instead of a trap. The 64-bit operands also cover the
            // smallest int divided by -1, whose quotient does not fit an int and wraps.
            case '/': push(y == 0 ? 0 : wrap(x / y)); return true;
            case 'm': push(y == 0 ? 0 : wrap(x % y)); return true;
            case '&': push(a & b); return true;
            case '|': push(a | b); return true;
            case '^': push(a ^ b); return true;
            case '=': push(a == b ? 1 : 0); return true;
            case '>': push(a > b ? 1 : 0); return true;
            case '<': push(a < b ? 1 : 0); return true;
            case 'A': push(a != 0 && b != 0 ? 1 : 0); return true;
            case 'O': push(a != 0 || b != 0 ? 1 : 0); return true;
            // An unknown directive fails the whole expansion instead of being copied through.
            default: return false;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string out_;
    std::array<int, 9> params_{};
    std::array<int, kStackDepth> stack_{};
    std::size_t depth_ = 0;
    std::array<int, 26> dynamic_{};
    std::array<int, 26> static_{};
};

}  // namespace

std::optional<std::string> expand_parameters(std::string_view capability,
                                             std::span<const int> parameters) {
    return Evaluator(capability, parameters).run();
}

// Drops the delay marks and keeps everything else, so ESC[m$<5> becomes ESC[m.
std::string remove_padding(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "$<") == 0) {
            // $<digits[.digits][*][/]>
            std::size_t j = i + 2;
            std::size_t digits = 0;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
            if (j < text.size() && text[j] == '.') {
                ++j;
                while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
            }
            while (j < text.size() && (text[j] == '*' || text[j] == '/')) ++j;
            // At least one digit and the closing bracket are required. Otherwise the mark is
            // ordinary text: the $ is copied below and the scan goes on from the next character,
            // so $<> stays as it is.
            if (digits > 0 && j < text.size() && text[j] == '>') {
                i = j + 1;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace nk
