/*
 * Checks how a command line and its environment become settings, an error, a fatal error or the
 * help text, and how the number of workers is chosen. Most tests are tables whose rows go through
 * parse, which supplies a program name, a map in place of the environment and a fixed clock. The
 * describe functions then turn the outcome into text that starts with its kind, so one comparison
 * covers both kind and content. The tables also pin the order of the parser's steps: where a row
 * has several faults, the expected message tells which one is found first.
 */
#include "runner/options/options.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runner/options/help_text.h"

namespace nk {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// Stands in for the clock, so that rows with --shuffle can expect this exact number as their seed.
constexpr std::uint64_t now = 1'700'000'000'123'456'789ULL;
// The variable that must be present before -Z is accepted. An empty value or 0 opens it as well,
// but the bytes of not_utf8 do not.
const std::string gate(env_unstable);
// Neither byte can occur in UTF-8 text. In the rows a variable with this value acts as if it were
// not set: capture stays on, the gate stays shut and time thresholds keep their defaults.
const std::string not_utf8 = "\xff\xfe";

EnvLookup lookup(const Env& env) {
    // The map is captured by copy, so the returned function stays usable after a temporary Env is
    // gone.
    return [env](std::string_view name) -> std::optional<std::string> {
        // The map's std::less<> comparison lets find take the string_view directly. A missing name
        // gives nullopt, which keeps it apart from a variable set to empty text; the rows for
        // NATIVE_KIV_NOCAPTURE depend on that difference.
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
}

OptionsOutcome parse(const std::vector<std::string>& words, const Env& env = {}) {
    // The first argument is the program name, not an option. The help test relies on this same
    // name when it builds the screen it expects.
    std::vector<std::string> args{"native_kiv"};
    args.insert(args.end(), words.begin(), words.end());
    return parse_options(args, lookup(env), now);
}

// The brackets keep word borders visible: the words a and b give [a][b], the single word "a b"
// gives [a b], and one empty word gives [] where an empty list gives nothing.
std::string join(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += "[" + word + "]";
    return line;
}

// Warn comes before critical, the order in which the variables are written: 1ms and 2ms give 1,2.
std::string ms(const TimeThreshold& t) {
    return std::to_string(t.warn.count()) + "," + std::to_string(t.critical.count());
}

// Every field of the settings as text, so a mismatch shows what differs.
std::string describe(const RunSettings& s) {
    // Settings are compared only through this text, so a field added to RunSettings has to be
    // added here too, or a wrong value in it would pass unnoticed.
    std::ostringstream out;
    // Enum values are printed as their numbers, so a mismatch in format or colour shows up as two
    // different digits.
    out << "filters=" << join(s.filters) << " exact=" << s.exact << " skip=" << join(s.skip)
        << " ignored_mode=" << static_cast<int>(s.ignored_mode) << " exclude_should_panic=" << s.exclude_should_panic
        << " list=" << s.list << " format=" << static_cast<int>(s.format) << " color=" << static_cast<int>(s.color)
        << " capture=" << s.capture << " show_output=" << s.show_output << " test_threads="
        << (s.test_threads ? std::to_string(*s.test_threads) : "-") << " run_tests=" << s.run_tests
        << " fail_fast=" << s.fail_fast << " time=";
    // Absent time options print as a dash, which keeps them apart from default ones: --report-time
    // alone must give a default TimeOptions, not none.
    if (s.time_options) {
        out << "enforce:" << s.time_options->enforce << " unit:" << ms(s.time_options->unit)
            << " integration:" << ms(s.time_options->integration) << " doc:" << ms(s.time_options->documentation);
    } else {
        out << "-";
    }
    // A dash marks an absent seed, so a seed of 0 would still be told apart from no shuffling.
    out << " seed=" << (s.shuffle_seed ? std::to_string(*s.shuffle_seed) : "-")
        << " logfile=" << s.logfile.value_or("-") << " bench=" << s.bench
        << " force_run_in_process=" << s.force_run_in_process << " allow_unstable=" << s.allow_unstable;
    return out.str();
}

// The leading word names the kind of outcome, so an error can never compare equal to a fatal error
// with the same message.
std::string describe(const OptionsOutcome& outcome) {
    if (const auto* parsed = std::get_if<ParsedOptions>(&outcome)) {
        return "settings: " + describe(parsed->settings) + " prefix=" + parsed->stdout_prefix +
               " stderr prefix=" + parsed->stderr_prefix;
    }
    if (const auto* help = std::get_if<HelpRequested>(&outcome)) return "help: " + help->text;
    if (const auto* error = std::get_if<OptionError>(&outcome)) return "error: " + error->message;
    // Reached when the three kinds above are ruled out. If the variant gained a fifth kind,
    // std::get would throw std::bad_variant_access for it here.
    return "fatal: " + std::get<FatalOptionError>(outcome).message;
}

// One accepted command line with its environment. Fields left out of a row keep their empty
// defaults, so only rows that expect a warning name a prefix.
struct SettingsRow {
    std::vector<std::string> words;
    Env env;
    // Applies to a default RunSettings just the changes this command line should make, so every
    // setting a row does not mention is checked to have kept its default.
    std::function<void(RunSettings&)> expect;
    // Text expected for standard output. The --logfile warning stands here without a line feed,
    // whereas the one expected for standard error ends with one.
    std::string prefix = "";
    std::string stderr_prefix = "";
};

// The rows pin some less obvious readings. A bare -- ends the options, so a --list after it is a
// filter, yet directly after --skip the same -- is taken as the argument. --bench switches
// run_tests off unless --test is given too, and --quiet is ignored as soon as --format is present.
TEST(ParseOptions, CommandLinesGiveTheirSettings) {
    using namespace std::chrono_literals;
    const std::vector<std::string> z{"-Z", "unstable-options"};
    // Takes the words by value and puts -Z and its argument in front of that copy. Such rows must
    // also set the gate variable, or -Z itself would be refused.
    auto with_z = [&](std::vector<std::string> words) {
        words.insert(words.begin(), z.begin(), z.end());
        return words;
    };
    // An accepted -Z sets this field even when no unstable option follows, so each row that uses
    // it starts from here.
    auto unlocked = [](RunSettings& s) { s.allow_unstable = true; };

    // Numbers may carry a plus sign and leading zeros: +007 gives 7 workers. For
    // NATIVE_KIV_NOCAPTURE, empty text turns capture off just as 1 does, while 0 leaves it on. A
    // seed given as an argument wins over the variable, whose bad value xyz is then not reported.
    const std::vector<SettingsRow> rows = {
        {{}, {}, [](RunSettings&) {}},
        // Free words, "--" and the lone "-".
        {{"native_deliver", "native_setup"}, {}, [](RunSettings& s) { s.filters = {"native_deliver", "native_setup"}; }},
        {{"--", "--list", "-q"}, {}, [](RunSettings& s) { s.filters = {"--list", "-q"}; }},
        {{"-"}, {}, [](RunSettings& s) { s.filters = {"-"}; }},
        {{"--exact", "native_deliver"}, {}, [](RunSettings& s) { s.exact = true; s.filters = {"native_deliver"}; }},
        // Repeatable --skip, attached and detached arguments.
        {{"--skip", "native_live", "--skip=native_reply"}, {}, [](RunSettings& s) { s.skip = {"native_live", "native_reply"}; }},
        {{"--skip", "--list", "--skip", "--"}, {}, [](RunSettings& s) { s.skip = {"--list", "--"}; }},
        {{"--ignored"}, {}, [](RunSettings& s) { s.ignored_mode = IgnoredMode::only; }},
        {{"--include-ignored"}, {}, [](RunSettings& s) { s.ignored_mode = IgnoredMode::include; }},
        {{"--list", "--show-output"}, {}, [](RunSettings& s) { s.list = true; s.show_output = true; }},
        {{"--bench"}, {}, [](RunSettings& s) { s.bench = true; s.run_tests = false; }},
        {{"--bench", "--test"}, {}, [](RunSettings& s) { s.bench = true; }},
        {{"--test"}, {}, [](RunSettings&) {}},
        // Format: --quiet only when --format is absent.
        {{"-q"}, {}, [](RunSettings& s) { s.format = Format::terse; }},
        {{"--quiet"}, {}, [](RunSettings& s) { s.format = Format::terse; }},
        {{"-q", "--format", "pretty"}, {}, [](RunSettings&) {}},
        {{"--format=terse"}, {}, [](RunSettings& s) { s.format = Format::terse; }},
        {with_z({"--format", "json"}), {{gate, ""}}, [&](RunSettings& s) { unlocked(s); s.format = Format::json; }},
        {with_z({"--format", "junit", "-q"}), {{gate, ""}}, [&](RunSettings& s) { unlocked(s); s.format = Format::junit; }},
        // Colour.
        {{"--color=never"}, {}, [](RunSettings& s) { s.color = ColorMode::never; }},
        {{"--color", "never"}, {}, [](RunSettings& s) { s.color = ColorMode::never; }},
        {{"--color", "always"}, {}, [](RunSettings& s) { s.color = ColorMode::always; }},
        {{"--color", "auto"}, {}, [](RunSettings&) {}},
        // Worker count.
        {{"--test-threads", "1"}, {}, [](RunSettings& s) { s.test_threads = 1; }},
        {{"--test-threads=+007"}, {}, [](RunSettings& s) { s.test_threads = 7; }},
        // Capture: the flags, then the switch variable.
        {{"--no-capture"}, {}, [](RunSettings& s) { s.capture = false; }},
        {{"--nocapture"}, {}, [](RunSettings& s) { s.capture = false; }},
        {{"--no-capture", "--nocapture"}, {}, [](RunSettings& s) { s.capture = false; }},
        {{}, {{"NATIVE_KIV_NOCAPTURE", "1"}}, [](RunSettings& s) { s.capture = false; }},
        {{}, {{"NATIVE_KIV_NOCAPTURE", ""}}, [](RunSettings& s) { s.capture = false; }},
        {{}, {{"NATIVE_KIV_NOCAPTURE", "0"}}, [](RunSettings&) {}},
        {{}, {{"NATIVE_KIV_NOCAPTURE", not_utf8}}, [](RunSettings&) {}},
        // --logfile is kept and warned about.
        {{"--logfile", "run.log"}, {}, [](RunSettings& s) { s.logfile = "run.log"; },
         "warning: `--logfile` is deprecated"},
        {{"--logfile", "run.log", "-q"}, {}, [](RunSettings& s) { s.logfile = "run.log"; s.format = Format::terse; },
         "warning: `--logfile` is deprecated"},
        // The machine formats keep standard output for the document alone.
        {with_z({"--logfile", "run.log", "--format", "json"}), {{gate, ""}},
         [&](RunSettings& s) { unlocked(s); s.logfile = "run.log"; s.format = Format::json; },
         "", "warning: `--logfile` is deprecated\n"},
        {with_z({"--logfile", "run.log", "--format", "junit"}), {{gate, ""}},
         [&](RunSettings& s) { unlocked(s); s.logfile = "run.log"; s.format = Format::junit; },
         "", "warning: `--logfile` is deprecated\n"},
        // -Z in its spellings, with the gate set to any text, also empty.
        {{"-Zunstable-options"}, {{gate, "1"}}, unlocked},
        {z, {{gate, ""}}, unlocked},
        {{"-qZunstable-options"}, {{gate, "yes"}}, [&](RunSettings& s) { unlocked(s); s.format = Format::terse; }},
        {{"-qZ", "unstable-options"}, {{gate, "0"}}, [&](RunSettings& s) { unlocked(s); s.format = Format::terse; }},
        {with_z({"--force-run-in-process", "--exclude-should-panic", "--fail-fast"}), {{gate, ""}},
         [&](RunSettings& s) { unlocked(s); s.force_run_in_process = s.exclude_should_panic = s.fail_fast = true; }},
        // Shuffling: the flag seeds from the clock, a seed alone shuffles.
        {with_z({"--shuffle"}), {{gate, ""}}, [&](RunSettings& s) { unlocked(s); s.shuffle_seed = now; }},
        {with_z({"--shuffle-seed", "42"}), {{gate, ""}}, [&](RunSettings& s) { unlocked(s); s.shuffle_seed = 42; }},
        {with_z({"--shuffle", "--shuffle-seed=18446744073709551615"}), {{gate, ""}},
         [&](RunSettings& s) { unlocked(s); s.shuffle_seed = UINT64_MAX; }},
        {z, {{gate, ""}, {"NATIVE_KIV_SHUFFLE", "1"}}, [&](RunSettings& s) { unlocked(s); s.shuffle_seed = now; }},
        {z, {{gate, ""}, {"NATIVE_KIV_SHUFFLE", "0"}}, unlocked},
        {z, {{gate, ""}, {"NATIVE_KIV_SHUFFLE_SEED", "+9"}}, [&](RunSettings& s) { unlocked(s); s.shuffle_seed = 9; }},
        {with_z({"--shuffle-seed", "3"}), {{gate, ""}, {"NATIVE_KIV_SHUFFLE_SEED", "xyz"}},
         [&](RunSettings& s) { unlocked(s); s.shuffle_seed = 3; }},
        // Without -Z the shuffle and seed variables are not read.
        {{}, {{gate, ""}, {"NATIVE_KIV_SHUFFLE", "1"}, {"NATIVE_KIV_SHUFFLE_SEED", "xyz"}}, [](RunSettings&) {}},
        // Time thresholds: defaults, variables, enforcement.
        {with_z({"--report-time"}), {{gate, ""}}, [&](RunSettings& s) { unlocked(s); s.time_options = TimeOptions{}; }},
        {with_z({"--ensure-time"}),
         {{gate, ""}, {"NATIVE_KIV_TIME_UNIT", "+1,2"}, {"NATIVE_KIV_TIME_INTEGRATION", "100,200"},
          {"NATIVE_KIV_TIME_DOC", "7,7"}},
         [&](RunSettings& s) {
             unlocked(s);
             // The leading true is enforce, set by --ensure-time but not by --report-time. The
             // pairs follow as unit, integration and documentation. The pair 7,7 shows that the
             // warn time may equal the critical time.
             s.time_options = TimeOptions{true, {1ms, 2ms}, {100ms, 200ms}, {7ms, 7ms}};
         }},
        {with_z({"--report-time"}), {{gate, ""}, {"NATIVE_KIV_TIME_INTEGRATION", not_utf8}},
         [&](RunSettings& s) { unlocked(s); s.time_options = TimeOptions{}; }},
        // Threshold variables are not read without a time option.
        {{}, {{"NATIVE_KIV_TIME_UNIT", "bad"}}, [](RunSettings&) {}},
    };

    for (const SettingsRow& row : rows) {
        // All rows share one check, so a failure needs the words of its row to be found in the
        // table.
        SCOPED_TRACE(join(row.words));
        // Starts fresh for each row; a shared object would carry one row's changes into the next.
        RunSettings expected;
        row.expect(expected);
        // Both prefixes are part of the comparison, so a warning that no row asked for fails the
        // test as well.
        EXPECT_EQ(describe(parse(row.words, row.env)),
                  "settings: " + describe(expected) + " prefix=" + row.prefix +
                      " stderr prefix=" + row.stderr_prefix);
    }
}

// A refused command line. The message is kept without its kind, because two tests share this type:
// one expects an error, the other a fatal error.
struct ErrorRow {
    std::vector<std::string> words;
    Env env;
    std::string message;
};

// Splitting the line into options comes first, so an unknown name wins even over --help. Among the
// later steps, the rows show unstable flags refused before a clash of --include-ignored with
// --ignored, that clash before an unstable format, the worker count before the colour, and the
// colour before the format.
TEST(ParseOptions, RefusedCommandLinesGiveTheirExactMessage) {
    // The variable alone unlocks nothing: a row with this environment but without -Z still has its
    // unstable flags refused.
    const Env open_gate{{gate, ""}};
    // The joined spelling keeps -Z a single word, so it can be placed anywhere in a row.
    const std::string z = "-Zunstable-options";
    // The shared end of the messages for flags, options and formats used without -Z. The refusal
    // of -Z itself has a shorter text and does not use it.
    const std::string nightly = " is only accepted on the nightly compiler with -Z unstable-options";
    // Short options are read letter by letter, so in -q=1 the = is itself taken for an option. The
    // three byte rows hold a cut-off character, an overlong form and a surrogate; none is valid
    // UTF-8, so just the first byte is named. The seed 18446744073709551616 is one more than 64
    // bits can hold, while the largest value that fits is accepted in the table above.
    const std::vector<ErrorRow> rows = {
        // Unknown names, as written.
        {{"--bogus"}, {}, "Unrecognized option: 'bogus'"},
        {{"--bogus=1"}, {}, "Unrecognized option: 'bogus'"},
        {{"--List"}, {}, "Unrecognized option: 'List'"},
        {{"--lis"}, {}, "Unrecognized option: 'lis'"},
        {{"-x"}, {}, "Unrecognized option: 'x'"},
        {{"-qx"}, {}, "Unrecognized option: 'x'"},
        {{"-q=1"}, {}, "Unrecognized option: '='"},
        {{"-\xc3\xa9"}, {}, "Unrecognized option: '\xc3\xa9'"},
        // Bytes that are not a well-formed character are named one at a time.
        {{"-\xe2\x82"}, {}, "Unrecognized option: '\xe2'"},
        {{"-\xe0\x80\x80"}, {}, "Unrecognized option: '\xe0'"},
        {{"-\xed\xa0\x80"}, {}, "Unrecognized option: '\xed'"},
        {{"---"}, {}, "Unrecognized option: '-'"},
        {{"--=x"}, {}, "Unrecognized option: ''"},
        {{"--help", "--bogus"}, {}, "Unrecognized option: 'bogus'"},
        // Missing arguments at the end of the line.
        {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        {{"--skip", "a", "--skip"}, {}, "Argument to option 'skip' missing"},
        {{"-Z"}, {}, "Argument to option 'Z' missing"},
        {{"-qZ"}, {}, "Argument to option 'Z' missing"},
        // Flags with an argument.
        {{"--list=yes"}, {}, "Option 'list' does not take an argument"},
        {{"--help="}, {}, "Option 'help' does not take an argument"},
        // Repeats, reported by long name, first in table order.
        {{"-q", "-q"}, {}, "Option 'quiet' given more than once"},
        {{"-qq"}, {}, "Option 'quiet' given more than once"},
        {{"-q", "--quiet"}, {}, "Option 'quiet' given more than once"},
        {{"--exact", "--exact"}, {}, "Option 'exact' given more than once"},
        {{"--exact", "--exact", "--list", "--list"}, {}, "Option 'list' given more than once"},
        {{"-h", "--help"}, {}, "Option 'help' given more than once"},
        {{"--nocapture", "--nocapture"}, {}, "Option 'nocapture' given more than once"},
        {{"--color", "never", "--color=never"}, {}, "Option 'color' given more than once"},
        {{z, "-Z", "unstable-options"}, open_gate, "Option 'Z' given more than once"},
        // -Z: the gate first, then its argument.
        {{z}, {}, "the option `Z` is only accepted on the nightly compiler"},
        {{z}, {{gate, not_utf8}}, "the option `Z` is only accepted on the nightly compiler"},
        {{"-Zfoo"}, {}, "the option `Z` is only accepted on the nightly compiler"},
        {{"-Zfoo"}, open_gate, "Unrecognized option to `Z`"},
        {{"-Z", "Unstable-options"}, open_gate, "Unrecognized option to `Z`"},
        // Unstable flags without -Z, in their fixed order.
        {{"--force-run-in-process"}, {}, "The \"force-run-in-process\" flag" + nightly},
        {{"--exclude-should-panic"}, {}, "The \"exclude-should-panic\" flag" + nightly},
        {{"--fail-fast"}, {}, "The \"fail-fast\" flag" + nightly},
        {{"--report-time"}, {}, "The \"report-time\" flag" + nightly},
        {{"--ensure-time"}, {}, "The \"ensure-time\" flag" + nightly},
        {{"--shuffle"}, {}, "The \"shuffle\" flag" + nightly},
        {{"--shuffle", "--ensure-time", "--fail-fast"}, open_gate, "The \"fail-fast\" flag" + nightly},
        {{"--shuffle-seed", "1"}, {}, "The \"shuffle-seed\" option" + nightly},
        {{"--format", "json"}, {}, "The \"json\" format" + nightly},
        {{"--format=junit"}, {}, "The \"junit\" format" + nightly},
        {{"--format", "json", z}, {}, "the option `Z` is only accepted on the nightly compiler"},
        // Seed argument.
        {{z, "--shuffle-seed", "abc"}, open_gate,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {{z, "--shuffle-seed="}, open_gate,
         "argument for --shuffle-seed must be a number (error: cannot parse integer from empty string)"},
        {{z, "--shuffle-seed", "18446744073709551616"}, open_gate,
         "argument for --shuffle-seed must be a number (error: number too large to fit in target type)"},
        {{z, "--shuffle-seed", "-1"}, open_gate,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {{"--include-ignored", "--ignored"}, {}, "the options --include-ignored and --ignored are mutually exclusive"},
        // Worker count argument.
        {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
        {{"--test-threads", "+00"}, {}, "argument for --test-threads must not be 0"},
        {{"--test-threads", "abc"}, {}, "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", ""}, {}, "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)"},
        {{"--test-threads", "+"}, {}, "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", " 1"}, {}, "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", "-1"}, {}, "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", "99999999999999999999"}, {},
         "argument for --test-threads must be a number > 0 (error: number too large to fit in target type)"},
        {{"--test-threads", "--list"}, {}, "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        // Colour and format values.
        {{"--color", "AUTO"}, {}, "argument for --color must be auto, always, or never (was AUTO)"},
        {{"--color="}, {}, "argument for --color must be auto, always, or never (was )"},
        {{"--color", "--list"}, {}, "argument for --color must be auto, always, or never (was --list)"},
        {{"--format", "xml"}, {}, "argument for --format must be pretty, terse, json or junit (was xml)"},
        {{"--format", "Pretty", "-q"}, {}, "argument for --format must be pretty, terse, json or junit (was Pretty)"},
        // Where several values are wrong, the first step of the processing order wins.
        {{"--shuffle-seed", "x", "--include-ignored", "--ignored"}, {}, "The \"shuffle-seed\" option" + nightly},
        {{"--format", "json", "--include-ignored", "--ignored"}, {}, "the options --include-ignored and --ignored are mutually exclusive"},
        {{"--color", "bad", "--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
        {{"--format", "bad", "--color", "bad"}, {}, "argument for --color must be auto, always, or never (was bad)"},
        {{"--format", "json", "--shuffle"}, {}, "The \"shuffle\" flag" + nightly},
    };

    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(join(row.words));
        EXPECT_EQ(describe(parse(row.words, row.env)), "error: " + row.message);
    }
}

// A bad value in a variable ends in a fatal error, while the same value as an argument is an
// ordinary one: 18446744073709551616 is refused both ways, but with a different kind and message.
TEST(ParseOptions, UnusableVariablesAreFatalErrors) {
    const std::string z = "-Zunstable-options";
    // A threshold is split at its first comma only, so 5,1,2 gives 5 and 1,2, and the second part
    // is refused as a number. The value 9223372036854775808 is one above the largest signed 64-bit
    // number. A warn time above the critical time, as in 10,5, is refused too.
    const std::vector<ErrorRow> rows = {
        {{z, "--report-time"}, {{gate, ""}, {"NATIVE_KIV_TIME_UNIT", "100"}},
         "Duration variable NATIVE_KIV_TIME_UNIT expected to have 2 numbers separated by comma, but got 100"},
        {{z, "--report-time"}, {{gate, ""}, {"NATIVE_KIV_TIME_UNIT", ""}},
         "Duration variable NATIVE_KIV_TIME_UNIT expected to have 2 numbers separated by comma, but got "},
        {{z, "--ensure-time"}, {{gate, ""}, {"NATIVE_KIV_TIME_INTEGRATION", "a,5"}},
         "Duration value in variable NATIVE_KIV_TIME_INTEGRATION is expected to be a number, but got a"},
        {{z, "--ensure-time"}, {{gate, ""}, {"NATIVE_KIV_TIME_DOC", "5,1,2"}},
         "Duration value in variable NATIVE_KIV_TIME_DOC is expected to be a number, but got 1,2"},
        {{z, "--ensure-time"}, {{gate, ""}, {"NATIVE_KIV_TIME_DOC", ",5"}},
         "Duration value in variable NATIVE_KIV_TIME_DOC is expected to be a number, but got "},
        // Too large for a duration in milliseconds: refused, never wrapped.
        {{z, "--report-time"}, {{gate, ""}, {"NATIVE_KIV_TIME_UNIT", "1,9223372036854775808"}},
         "Duration value in variable NATIVE_KIV_TIME_UNIT is expected to be a number, but got 9223372036854775808"},
        {{z, "--report-time"}, {{gate, ""}, {"NATIVE_KIV_TIME_UNIT", "10,5"}},
         "Test execution warn time should be less or equal to the critical time"},
        // Variables are read in kind order: unit before integration.
        {{z, "--report-time"}, {{gate, ""}, {"NATIVE_KIV_TIME_UNIT", "x"}, {"NATIVE_KIV_TIME_INTEGRATION", "y"}},
         "Duration variable NATIVE_KIV_TIME_UNIT expected to have 2 numbers separated by comma, but got x"},
        // Read at their step: before a later bad argument is looked at.
        {{z, "--report-time", "--test-threads", "0"}, {{gate, ""}, {"NATIVE_KIV_TIME_UNIT", "x"}},
         "Duration variable NATIVE_KIV_TIME_UNIT expected to have 2 numbers separated by comma, but got x"},
        {{z}, {{gate, ""}, {"NATIVE_KIV_SHUFFLE_SEED", "xyz"}}, "NATIVE_KIV_SHUFFLE_SEED is `xyz`, should be a number"},
        {{z}, {{gate, ""}, {"NATIVE_KIV_SHUFFLE_SEED", ""}}, "NATIVE_KIV_SHUFFLE_SEED is ``, should be a number"},
        {{z, "--test-threads", "0"}, {{gate, ""}, {"NATIVE_KIV_SHUFFLE_SEED", "18446744073709551616"}},
         "NATIVE_KIV_SHUFFLE_SEED is `18446744073709551616`, should be a number"},
    };
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(join(row.words));
        EXPECT_EQ(describe(parse(row.words, row.env)), "fatal: " + row.message);
    }
}

TEST(ParseOptions, HelpComesBeforeValidationButAfterParsing) {
    // Built with the name that parse puts first, since the usage line repeats it.
    const std::string help = "help: " + help_screen("native_kiv");
    // Each line after the first three holds something that would be refused without the help flag:
    // a bad colour, an unstable format with two clashing options, or -Z with a closed gate. All
    // their names are known and have their arguments, so the lines survive splitting and reach the
    // help step.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--help"},
             {"-h"},
             {"-qh"},
             {"-h", "--color", "bad"},
             {"--format", "json", "--help", "--include-ignored", "--ignored"},
             {"-Z", "foo", "--shuffle", "-h"},
         }) {
        SCOPED_TRACE(join(words));
        EXPECT_EQ(describe(parse(words)), help);
    }
    // The usage line names the program as invoked.
    const std::vector<std::string> args{"./bin/suite", "-h"};
    // Calls parse_options directly, because parse always supplies its own program name.
    EXPECT_EQ(describe(parse_options(args, lookup({}), now)), "help: " + help_screen("./bin/suite"));
}

TEST(ParseOptions, EmptyArgumentListGivesDefaults) {
    // Here even the program name is missing, so the parser may not count on a first argument.
    EXPECT_EQ(describe(parse_options({}, lookup({}), now)), "settings: " + describe(RunSettings{}) + " prefix= stderr prefix=");
    // No environment lookup at all behaves as an empty environment.
    EXPECT_EQ(describe(parse_options({}, EnvLookup{}, now)), "settings: " + describe(RunSettings{}) + " prefix= stderr prefix=");
}

TEST(ParseOptions, BytesAreSplitIntoWordsAndEnvironment) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes that separate the pieces; a plain literal would end after
    // prog. The first piece is the program name, and the NAME=value piece goes to the environment
    // even though it stands between two options.
    const OptionsOutcome outcome =
        parse_options_from_bytes("prog\0--list\0NATIVE_KIV_UNSTABLE=\0-Zunstable-options\0native_setup"s);
    // That allow_unstable is expected proves the variable arrived: without it -Z would have been
    // refused.
    RunSettings expected;
    expected.list = true;
    expected.allow_unstable = true;
    expected.filters = {"native_setup"};
    EXPECT_EQ(describe(outcome), "settings: " + describe(expected) + " prefix= stderr prefix=");
    EXPECT_EQ(describe(parse_options_from_bytes("")), "settings: " + describe(RunSettings{}) + " prefix= stderr prefix=");
}

// Random lines built from option fragments must always give one of the four
// outcomes, the same one every time, and never crash or hang.
TEST(ParseOptions, RandomLinesNeverBreakTheParser) {
    // Whole options are mixed with bare letters, option values, a lone =, broken UTF-8 and the
    // empty word, so that joined pieces form both valid and damaged spellings.
    const std::vector<std::string> fragments = {
        "-", "--", "=", "-Z", "-Zunstable-options", "-q", "-h", "Z", "q", "h", "x", "unstable-options", "--help", "--list", "--skip",
        "--test-threads", "--color", "--format", "--shuffle", "--shuffle-seed", "--report-time", "--ensure-time",
        "--logfile", "--ignored", "--include-ignored", "--nocapture", "--no-capture", "--exact", "--bench",
        "--test", "--fail-fast", "--exclude-should-panic", "--force-run-in-process", "--show-output", "json",
        "junit", "pretty", "terse", "auto", "never", "0", "1", "+", "18446744073709551616", "99", ",",
        "\xc3\xa9", "\xff", "\xe2\x82", " ", "", "native_deliver"};
    // Each value may land in any variable, so a threshold can receive a seed and the other way
    // round.
    const std::vector<std::string> values = {"", "0", "1", "abc", "5,10", "10,5", ",", "\xff", "+3", "x,y"};
    const std::vector<std::string> variables = {
        std::string(env_unstable),  std::string(env_nocapture), std::string(env_shuffle),
        std::string(env_shuffle_seed), std::string(env_time_unit), std::string(env_time_integration),
        std::string(env_time_doc)};

    // How often each outcome came up: every one must be reached.
    std::array<int, std::variant_size_v<OptionsOutcome>> seen{};
    // The fixed seed gives the same lines in each run, so a failure can be repeated. The numbers
    // this engine produces are laid down by the C++ standard.
    std::mt19937_64 random(20240611);
    // Gives a number from 0 to n - 1, so n must not be 0.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int line = 0; line < 4000; ++line) {
        std::vector<std::string> words;
        // A line has 0 to 7 words, so the bare program name is tried as well.
        for (std::size_t w = pick(8); w > 0; --w) {
            // Takes at least one fragment and adds another with a chance of one in four. This is
            // how words such as --skip=x can arise from --skip, = and x.
            std::string word;
            // Mostly whole fragments, sometimes glued to the next one.
            do word += fragments[pick(fragments.size())];
            while (pick(4) == 0);
            words.push_back(word);
        }
        Env env;
        for (const auto& variable : variables) {
            // Each variable is set about one time in three and otherwise left out, so the gate is
            // found both open and closed.
            if (pick(3) == 0) env[variable] = values[pick(values.size())];
        }
        SCOPED_TRACE(join(words));
        const OptionsOutcome first = parse(words, env);
        const OptionsOutcome second = parse(words, env);
        // Parsing the same input twice must give the same text, which would catch a result that
        // depends on state left by the first call.
        ASSERT_EQ(describe(first), describe(second));
        // Counts by position in the variant, one slot for each kind of outcome.
        ++seen[first.index()];
        if (const auto* error = std::get_if<OptionError>(&first)) {
            ASSERT_FALSE(error->message.empty());
        } else if (const auto* fatal = std::get_if<FatalOptionError>(&first)) {
            ASSERT_FALSE(fatal->message.empty());
        }

        std::string bytes = "prog";
        // Puts a zero byte before each word, the separator that the byte form of the parser splits
        // on. The outcome is dropped, as this call only has to return, and the variables in env
        // are not passed along.
        for (const auto& word : words) bytes += '\0' + word;
        (void)parse_options_from_bytes(bytes);
    }
    // Without this check the test could pass while nearly every line ended in the same error. A
    // change to the fragments or the seed can make it fail if some kind is no longer reached.
    for (int count : seen) EXPECT_GT(count, 0);
}

// The three sources of a worker count, in the order in which they are asked, and the result
// expected from them.
struct WorkerRow {
    std::optional<std::size_t> test_threads;
    Env env;
    // What the machine reports, with nullopt where the number is not known.
    std::optional<std::size_t> available;
    std::string expected;  // the count, or the fatal message
};

TEST(WorkerCount, ArgumentThenVariableThenProcessorsThenOne) {
    // In the first row the argument 3 wins, and the unusable variable beside it goes unreported. A
    // variable that is set must hold a positive number: 0 or empty text is a fatal error and does
    // not fall through to the processors. A processor count that is unknown or 0 gives one worker.
    const std::vector<WorkerRow> rows = {
        {3, {{"NATIVE_KIV_TEST_THREADS", "abc"}}, 8, "3"},
        {std::nullopt, {{"NATIVE_KIV_TEST_THREADS", "4"}}, 8, "4"},
        {std::nullopt, {{"NATIVE_KIV_TEST_THREADS", "+4"}}, 8, "4"},
        {std::nullopt, {}, 6, "6"},
        {std::nullopt, {}, std::nullopt, "1"},
        {std::nullopt, {}, 0, "1"},
        {std::nullopt, {{"NATIVE_KIV_TEST_THREADS", "0"}}, 8,
         "NATIVE_KIV_TEST_THREADS is `0`, should be a positive integer"},
        {std::nullopt, {{"NATIVE_KIV_TEST_THREADS", "abc"}}, 8,
         "NATIVE_KIV_TEST_THREADS is `abc`, should be a positive integer"},
        {std::nullopt, {{"NATIVE_KIV_TEST_THREADS", ""}}, 8,
         "NATIVE_KIV_TEST_THREADS is ``, should be a positive integer"},
        {std::nullopt, {{"NATIVE_KIV_TEST_THREADS", "-2"}}, 8,
         "NATIVE_KIV_TEST_THREADS is `-2`, should be a positive integer"},
        {std::nullopt, {{"NATIVE_KIV_TEST_THREADS", "18446744073709551616"}}, 8,
         "NATIVE_KIV_TEST_THREADS is `18446744073709551616`, should be a positive integer"},
    };
    for (const WorkerRow& row : rows) {
        SCOPED_TRACE(row.expected);
        RunSettings settings;
        settings.test_threads = row.test_threads;
        // The processor count is passed in, so the rows give the same result on every machine.
        const auto count = worker_count(settings, lookup(row.env), row.available);
        // The result is either a number or a fatal error; both are compared as text, so one
        // expected field serves for both.
        if (const auto* n = std::get_if<std::size_t>(&count)) EXPECT_EQ(std::to_string(*n), row.expected);
        else EXPECT_EQ(std::get<FatalOptionError>(count).message, row.expected);
    }
}

// The only worker test that asks the real system, so it can demand no particular number, just a
// positive one.
TEST(WorkerCount, ThisMachineReportsItsProcessors) {
    const auto processors = available_processors();
    // Must stop the test on failure, because the next line reads the value, which an empty
    // optional does not have.
    ASSERT_TRUE(processors.has_value());
    EXPECT_GT(*processors, 0U);
}

}  // namespace
}  // namespace nk
