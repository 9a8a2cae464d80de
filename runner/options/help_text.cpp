/*
 * Builds the help screen as one string: a usage line, a row for each listed option, then fixed
 * closing paragraphs. A row is a head with the option's names, padded to a common column, and the
 * help text, which is wrapped first and then indented to that column. Widths are taken with
 * count_characters, not from byte sizes.
 */
#include "runner/options/help_text.h"

#include "runner/options/options.h"
#include "runner/text/utf8.h"

namespace nk {
namespace {

// Help text starts after 24 characters and ends by 24 + 54 = 78, unless a single word is longer
// than 54.
constexpr std::size_t head_width = 24;
constexpr std::size_t text_width = 54;

constexpr std::string_view trailer =
    R"(The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order; the running line shows the seed that was used.
Pass that seed to --shuffle-seed to run the tests in the same order again.
Note that --shuffle and --shuffle-seed do not affect whether the tests are
run in parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag or by setting the
NATIVE_KIV_NOCAPTURE environment variable to a value other than "0".
Logging is not captured by default.

Test Attributes:

    Each entry of the case table declares its case in one of four ways:

    a plain entry        - A test case. It passes when its body returns
                           normally.
    a benchmark entry    - A benchmark. It runs only with --bench, never as
                           a test case.
    expected_failure     - The case passes only when its body fails; when
                           the entry gives a text, only when the failure
                           message contains that text.
    ignore               - The case runs only with --ignored or
                           --include-ignored; ignore_message says why.
)";

// Newline is left out because reflow has already split the text at it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string row_head(const OptionSpec& option) {
    std::string head = "    ";
    if (option.short_name != '\0') {
        head += '-';
        head += option.short_name;
        head += option.long_name.empty() ? " " : ", ";
    } else {
        // Four spaces stand in for "-x, ", so long names line up whether or not there is a short
        // one.
        head += "    ";
    }
    if (!option.long_name.empty()) {
        head += "--";
        head += option.long_name;
    }
    if (option.kind != OptionKind::flag) {
        head += ' ';
        head += option.arg_hint;
    }
    return head;
}

}  // namespace

std::vector<std::string> reflow(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view source = text.substr(0, end);
        // The last line needs its own case: npos + 1 wraps to 0, which would keep the whole text
        // and loop forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        std::string line;
        while (!source.empty()) {
            std::size_t start = 0;
            while (start < source.size() && is_blank(source[start])) ++start;
            std::size_t stop = start;
            while (stop < source.size() && !is_blank(source[stop])) ++stop;
            const std::string_view word = source.substr(start, stop - start);
            source.remove_prefix(stop);
            if (word.empty()) break;
            // An empty line takes a word of any length, so an overlong word cannot cause an empty
            // line to be pushed.
            if (line.empty()) {
                line = word;
            } else if (count_characters(line) + 1 + count_characters(word) <= width) {
                line += ' ';
                line += word;
            } else {
                lines.push_back(std::move(line));
                line = word;
            }
        }
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

std::string help_screen(std::string_view program) {
    std::string screen = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    const std::string indent(head_width, ' ');
    for (const OptionSpec& option : option_table()) {
        if (!option.listed) continue;
        std::string head = row_head(option);
        const std::size_t length = count_characters(head);
        // A head of 23 still gets one space before its help text; from 24 on, the text moves to
        // the next line, so the two never touch.
        if (length < head_width) head.append(head_width - length, ' ');
        else head += "\n" + indent;
        screen += head;
        const std::vector<std::string> lines = reflow(option.help, text_width);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) screen += "\n" + indent;
            screen += lines[i];
        }
        screen += '\n';
    }
    // The last row has already ended its line, so this leaves two empty lines before the closing
    // paragraphs.
    screen += "\n\n";
    screen += trailer;
    return screen;
}

}  // namespace nk
