/*
 * Turns the words of a command line and a set of environment variables into run settings, or into
 * a help text or an error for the caller to act on. Parsing has two stages: CommandLineReader
 * sorts the words by the option table into a CommandLine without judging their values, then
 * validate passes that through a fixed series of reader functions, which share one RunSettings.
 * The gate reader must come first, because later readers consult the allow_unstable flag it sets.
 * Errors travel as returned values, and the first one ends the work. The worker count is settled
 * separately by worker_count, which reads its variable only when the settings hold no count.
 */
#include "runner/options/options.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

#include "runner/options/help_text.h"
#include "runner/text/numbers.h"
#include "runner/text/utf8.h"

namespace nk {
namespace {

// Indices into the option table; the table below lists them in this order.
enum Opt : std::size_t {
    // These values index both the option table and CommandLine::given, so a new option needs an
    // enumerator here, a row at the same position in the table, and an entry in the static_assert.
    opt_include_ignored,
    opt_ignored,
    opt_force_run_in_process,
    opt_exclude_should_panic,
    opt_test,
    opt_bench,
    opt_list,
    opt_fail_fast,
    opt_help,
    opt_logfile,
    opt_no_capture,
    opt_nocapture,
    opt_test_threads,
    opt_skip,
    opt_quiet,
    opt_exact,
    opt_color,
    opt_format,
    opt_show_output,
    opt_z,
    opt_report_time,
    opt_ensure_time,
    opt_shuffle,
    opt_shuffle_seed,
    // Being last, this equals the number of options and sizes both arrays.
    opt_count
};

// The kind in each row decides how the reader treats the option: a flag refuses an argument, a
// value option takes one and may appear once, and a repeatable one collects an argument per
// occurrence.
constexpr std::array<OptionSpec, opt_count> table{{
    {'\0', "include-ignored", "", OptionKind::flag, true, "Run ignored and not ignored tests"},
    {'\0', "ignored", "", OptionKind::flag, true, "Run only ignored tests"},
    {'\0', "force-run-in-process", "", OptionKind::flag, true,
     "Run every case inside the suite process, also in a build that would "
     "otherwise run each case in a child process"},
    {'\0', "exclude-should-panic", "", OptionKind::flag, true,
     "Leave out the cases that the case table marks as expected to fail"},
    {'\0', "test", "", OptionKind::flag, true, "Run tests and not benchmarks"},
    {'\0', "bench", "", OptionKind::flag, true, "Run benchmarks instead of tests"},
    {'\0', "list", "", OptionKind::flag, true, "List all tests and benchmarks"},
    {'\0', "fail-fast", "", OptionKind::flag, true, "Don't start new tests after the first failure"},
    {'h', "help", "", OptionKind::flag, true, "Display this message"},
    {'\0', "logfile", "PATH", OptionKind::value, true, "Write logs to the specified file (deprecated)"},
    {'\0', "no-capture", "", OptionKind::flag, true,
     "don't capture stdout/stderr of each task, allow printing directly"},
    // Older spelling of --no-capture, accepted but not shown.
    {'\0', "nocapture", "", OptionKind::flag, false, ""},
    {'\0', "test-threads", "n_threads", OptionKind::value, true,
     "Number of threads used for running tests in parallel"},
    {'\0', "skip", "FILTER", OptionKind::repeatable, true,
     "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {'q', "quiet", "", OptionKind::flag, true,
     "Display one character per test instead of one line. Alias to --format=terse"},
    {'\0', "exact", "", OptionKind::flag, true, "Exactly match filters rather than by substring"},
    {'\0', "color", "auto|always|never", OptionKind::value, true,
     "Configure coloring of output:\n"
     "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "always = always colorize output;\n"
     "never  = never colorize output;"},
    {'\0', "format", "pretty|terse|json|junit", OptionKind::value, true,
     "Configure formatting of output:\n"
     "pretty = Print verbose output;\n"
     "terse  = Display one character per test;\n"
     "json   = Output a json document;\n"
     "junit  = Output a JUnit document"},
    {'\0', "show-output", "", OptionKind::flag, true, "Show captured stdout of successful tests"},
    {'Z', "", "unstable-options", OptionKind::value, true,
     "Enable nightly-only flags:\n"
     "unstable-options = Allow use of experimental features"},
    {'\0', "report-time", "", OptionKind::flag, true,
     "Show execution time of each test.\n"
     "The warn and critical times that colour the durations are read from "
     "NATIVE_KIV_TIME_UNIT, NATIVE_KIV_TIME_INTEGRATION and NATIVE_KIV_TIME_DOC "
     "(unit, integration and documentation cases), each holding two durations "
     "in milliseconds separated by a comma: 500,2000 means a warn time of 0.5 "
     "seconds and a critical time of 2 seconds.\n"
     "Not available for --format=terse"},
    {'\0', "ensure-time", "", OptionKind::flag, true,
     "Treat excess of the test execution time limit as error.\n"
     "The thresholds come from the same variables in the same form: "
     "NATIVE_KIV_TIME_UNIT, NATIVE_KIV_TIME_INTEGRATION and NATIVE_KIV_TIME_DOC, "
     "each WARN,CRITICAL in milliseconds. The critical time is the limit: a case "
     "that runs for that long or longer fails."},
    {'\0', "shuffle", "", OptionKind::flag, true, "Run tests in random order"},
    {'\0', "shuffle-seed", "SEED", OptionKind::value, true,
     "Run tests in random order; seed the random number generator with SEED"},
}};

// Each index names its own entry: an enum and table that drift apart do not
// compile.
constexpr bool entry_is(Opt opt, std::string_view long_name, char short_name = '\0') {
    // Both names are compared, so a row that gains or loses its short letter also breaks the
    // assertion below.
    return table[opt].long_name == long_name && table[opt].short_name == short_name;
}
// A row missing at the end of the table would still compile by itself, since std::array fills the
// rest with default entries; their empty names fail this check. The count at the end forces
// whoever adds an option to extend the list.
static_assert(entry_is(opt_include_ignored, "include-ignored") && entry_is(opt_ignored, "ignored") &&
              entry_is(opt_force_run_in_process, "force-run-in-process") &&
              entry_is(opt_exclude_should_panic, "exclude-should-panic") && entry_is(opt_test, "test") &&
              entry_is(opt_bench, "bench") && entry_is(opt_list, "list") && entry_is(opt_fail_fast, "fail-fast") &&
              entry_is(opt_help, "help", 'h') && entry_is(opt_logfile, "logfile") &&
              entry_is(opt_no_capture, "no-capture") && entry_is(opt_nocapture, "nocapture") &&
              entry_is(opt_test_threads, "test-threads") && entry_is(opt_skip, "skip") &&
              entry_is(opt_quiet, "quiet", 'q') && entry_is(opt_exact, "exact") && entry_is(opt_color, "color") &&
              entry_is(opt_format, "format") && entry_is(opt_show_output, "show-output") &&
              entry_is(opt_z, "", 'Z') && entry_is(opt_report_time, "report-time") &&
              entry_is(opt_ensure_time, "ensure-time") && entry_is(opt_shuffle, "shuffle") &&
              entry_is(opt_shuffle_seed, "shuffle-seed") && opt_count == 24);

// The options present on a command line and the free words, before any
// value is checked.
struct CommandLine {
    // A flag stores an empty string for each occurrence, so the size of a slot counts how often
    // its option was given, whatever its kind.
    std::array<std::vector<std::string>, opt_count> given;  // one argument per occurrence
    std::vector<std::string> free;

    // Presence is judged by the number of occurrences and not by the text, so "--color=" counts as
    // given, with an empty argument.
    bool has(Opt opt) const { return !given[opt].empty(); }
    // Null means the option is absent. Otherwise the pointer refers into this object and lives no
    // longer than it does; for options that are not repeatable the first argument is also the only
    // one once refuse_repeats has passed.
    const std::string* arg(Opt opt) const { return has(opt) ? &given[opt].front() : nullptr; }
};

// Names must match in full: a prefix such as "--shuf" is not accepted as an abbreviation.
std::optional<Opt> find_long(std::string_view name) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The Z option has an empty long name. Without the first test, "--=x", whose name part is
        // empty, would be taken for it.
        if (!table[i].long_name.empty() && table[i].long_name == name) return static_cast<Opt>(i);
    }
    return std::nullopt;
}

std::optional<Opt> find_short(std::string_view name) {
    // A character of several bytes cannot match, because the table holds single-byte letters.
    if (name.size() != 1) return std::nullopt;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Rows without a short letter hold '\0', so a NUL byte in a word would otherwise select
        // the first long-only option.
        if (table[i].short_name != '\0' && table[i].short_name == name.front()) return static_cast<Opt>(i);
    }
    return std::nullopt;
}

// Length of the character starting `text`: a whole well-formed UTF-8
// sequence when one is there, else the single byte, so an unknown short
// option is named as the user typed it.
std::size_t char_length(std::string_view text) {
    const Utf8Unit unit = decode_utf8(text);
    // For a non-empty text the result is at least 1 on malformed bytes, so read_short_run moves
    // forward on them too.
    return unit.code ? unit.length : 1;
}

OptionError unrecognized(std::string_view name) {
    return {"Unrecognized option: '" + std::string(name) + "'"};
}

OptionError missing_argument(std::string_view name) {
    return {"Argument to option '" + std::string(name) + "' missing"};
}

// Sorts the words of a command line into options with their arguments and
// free words; the first word that cannot be read ends the reading.
class CommandLineReader {
public:
    // Only a view of the words is kept, so they must outlive the reader.
    explicit CommandLineReader(std::span<const std::string> words) : words_(words) {}

    // Meant to be called once per reader: it advances next_ to the end and moves line_ out.
    std::variant<CommandLine, OptionError> read() {
        while (next_ < words_.size()) {
            // The position moves past the word before the word is examined, so take_next finds the
            // following word at next_.
            const std::string& word = words_[next_++];
            std::optional<OptionError> error;
            if (word == "--") {
                // After "--" the remaining words are free even when they start with a dash, and
                // the "--" itself is dropped: "-- --list" yields the filter "--list".
                line_.free.insert(line_.free.end(), words_.begin() + static_cast<std::ptrdiff_t>(next_),
                                  words_.end());
                break;
            }
            // A lone "-" and an empty word count as free words. The size test comes first, which
            // also keeps front() and word[1] within the word.
            if (word.size() < 2 || word.front() != '-') {
                line_.free.push_back(word);
            } else if (word[1] == '-') {
                error = read_long(std::string_view(word).substr(2));
            } else {
                error = read_short_run(std::string_view(word).substr(1));
            }
            if (error) return *error;
        }
        // Repeats are looked for only after all words have been read, so "--list --list --bogus"
        // reports the unrecognized option and not the repetition.
        if (auto error = refuse_repeats()) return *error;
        // The explicit move is needed because line_ is a member; a plain return would copy all the
        // collected strings.
        return std::move(line_);
    }

private:
    // Takes the following word as the argument of `opt`, whatever it is.
    std::optional<OptionError> take_next(Opt opt, std::string_view written) {
        // The next word is not inspected: "--logfile --list" sets the log file to "--list" and
        // requests no listing, and a "--" in this place is an argument too.
        if (next_ >= words_.size()) return missing_argument(written);
        line_.given[opt].push_back(words_[next_++]);
        return std::nullopt;
    }

    // "--name", "--name=argument" or "--name" followed by its argument.
    std::optional<OptionError> read_long(std::string_view body) {
        // The first '=' separates name and argument, so "--skip=a=b" skips names containing "a=b".
        // Without one, eq is npos and the substr below takes the whole body as the name.
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);
        const auto opt = find_long(name);
        if (!opt) return unrecognized(name);
        if (table[*opt].kind == OptionKind::flag) {
            // Any '=' is refused on a flag, even with nothing after it, as in "--list=".
            if (eq != std::string_view::npos) {
                return OptionError{"Option '" + std::string(name) + "' does not take an argument"};
            }
            // The empty string only marks the occurrence.
            line_.given[*opt].emplace_back();
        } else if (eq != std::string_view::npos) {
            // An attached argument is used even when it is empty; "--logfile=" does not reach for
            // the next word.
            line_.given[*opt].emplace_back(body.substr(eq + 1));
        } else {
            return take_next(*opt, name);
        }
        return std::nullopt;
    }

    // A run of short options; one that takes an argument ends the run.
    std::optional<OptionError> read_short_run(std::string_view rest) {
        // With "-qZunstable-options", the first pass records q and goes on; the second reads Z,
        // finds text left over and stores "unstable-options" as its argument. With "-qZ" nothing
        // is left, so the next word is taken.
        while (!rest.empty()) {
            const std::string_view name = rest.substr(0, char_length(rest));
            // The letter is removed before its kind is known, so that whatever remains is exactly
            // the attached argument or the rest of the run.
            rest.remove_prefix(name.size());
            const auto opt = find_short(name);
            if (!opt) return unrecognized(name);
            if (table[*opt].kind == OptionKind::flag) {
                line_.given[*opt].emplace_back();
                continue;
            }
            if (rest.empty()) return take_next(*opt, name);
            line_.given[*opt].emplace_back(rest);
            break;
        }
        return std::nullopt;
    }

    // Only repeatable options may be given more than once.
    std::optional<OptionError> refuse_repeats() const {
        // The scan follows the table and not the command line, so of several repeated options the
        // one listed first is named. The two spellings --no-capture and --nocapture have separate
        // slots and may appear together.
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].kind != OptionKind::repeatable && line_.given[i].size() > 1) {
                // The Z option has no long name and is reported by its letter.
                const std::string name = table[i].long_name.empty() ? std::string(1, table[i].short_name)
                                                                     : std::string(table[i].long_name);
                return OptionError{"Option '" + name + "' given more than once"};
            }
        }
        return std::nullopt;
    }

    std::span<const std::string> words_;
    std::size_t next_ = 0;
    CommandLine line_;
};

std::variant<CommandLine, OptionError> read_command_line(std::span<const std::string> words) {
    return CommandLineReader(words).read();
}

// A variable counts only when it is set to valid UTF-8 text.
std::optional<std::string> env_text(const EnvLookup& env, std::string_view name) {
    // Calling an empty std::function would throw, so a missing lookup is treated as an environment
    // with nothing set.
    if (!env) return std::nullopt;
    std::optional<std::string> value = env(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// A switch variable is on when set to anything but "0".
bool env_switch(const EnvLookup& env, std::string_view name) {
    const auto value = env_text(env, name);
    // Only the exact text "0" turns a switch off; "false" or "00" leaves it on.
    return value && *value != "0";
}

std::string unstable_message(std::string_view what, std::string_view noun) {
    return "The \"" + std::string(what) + "\" " + std::string(noun) +
           " is only accepted on the nightly compiler with -Z unstable-options";
}

// Expects "WARN,CRITICAL" in milliseconds: "500,2000" splits at index 3 into "500" and "2000" and
// gives a warn time of 500 ms and a critical time of 2000 ms. The fallback is returned unchanged
// when the variable counts as unset; a malformed value is fatal and does not fall back.
std::variant<TimeThreshold, FatalOptionError> read_threshold(const EnvLookup& env, std::string_view variable,
                                                             TimeThreshold fallback) {
    const auto value = env_text(env, variable);
    if (!value) return fallback;
    const std::size_t comma = value->find(',');
    if (comma == std::string::npos) {
        return FatalOptionError{"Duration variable " + std::string(variable) +
                                " expected to have 2 numbers separated by comma, but got " + *value};
    }
    std::array<std::chrono::milliseconds, 2> times{};
    // Further commas stay in the second part: "1,2,3" gives "1" and "2,3". Both parts are views
    // into value, which lives until the function returns.
    const std::array<std::string_view, 2> parts{std::string_view(*value).substr(0, comma),
                                                std::string_view(*value).substr(comma + 1)};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const ParsedNumber parsed = parse_decimal(parts[i]);
        const auto* millis = std::get_if<std::uint64_t>(&parsed);
        // Milliseconds are held signed; a count beyond that range is refused
        // rather than wrapped into a negative duration.
        constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
        // The null test must come first, since millis is null when the part did not parse as a
        // number.
        if (millis == nullptr || *millis > limit) {
            return FatalOptionError{"Duration value in variable " + std::string(variable) +
                                    " is expected to be a number, but got " + std::string(parts[i])};
        }
        times[i] = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*millis));
    }
    // Equal times are accepted, so "500,500" passes while "2000,500" is refused.
    if (times[0] > times[1]) {
        return FatalOptionError{"Test execution warn time should be less or equal to the critical time"};
    }
    return TimeThreshold{times[0], times[1]};
}

std::variant<TimeOptions, FatalOptionError> read_time_options(const EnvLookup& env, bool enforce) {
    TimeOptions options;
    options.enforce = enforce;
    // Each variable is paired with the address of its field in options. The loop passes the
    // field's present value as the fallback and writes the result back, so a variable that is not
    // set keeps the default.
    const std::array<std::pair<std::string_view, TimeThreshold*>, 3> kinds{{
        {env_time_unit, &options.unit},
        {env_time_integration, &options.integration},
        {env_time_doc, &options.documentation},
    }};
    for (const auto& [variable, threshold] : kinds) {
        auto read = read_threshold(env, variable, *threshold);
        // The first variable with a bad value ends the reading, in the order unit, integration,
        // documentation.
        if (auto* fatal = std::get_if<FatalOptionError>(&read)) return *fatal;
        *threshold = std::get<TimeThreshold>(read);
    }
    return options;
}

// What the readers below read: the command line, the environment and the
// clock's reading for a seed.
struct Inputs {
    // The members are references, so an Inputs must not outlive the call to validate that builds
    // it.
    const CommandLine& line;
    const EnvLookup& env;
    std::uint64_t now_nanos;
};

// Why a command line is refused: a usage error or a fatal error.
using Refusal = std::variant<OptionError, FatalOptionError>;

// Each reader fills in the settings of one concern or refuses the command
// line; validate runs them in order, so the first refusal is the one reported.
using Reader = std::optional<Refusal> (*)(const Inputs& in, RunSettings& settings);

// -Z unstable-options, allowed only behind the unstable gate.
std::optional<Refusal> read_unstable_gate(const Inputs& in, RunSettings& settings) {
    if (const std::string* z = in.line.arg(opt_z)) {
        // Here it is enough that the variable is set; unlike the switches read through env_switch,
        // a value of "0" opens the gate as well.
        if (!env_text(in.env, env_unstable)) {
            return OptionError{"the option `Z` is only accepted on the nightly compiler"};
        }
        if (*z != "unstable-options") return OptionError{"Unrecognized option to `Z`"};
        // read_unstable_flags, read_shuffle and read_report test this flag, so this reader has to
        // run before them.
        settings.allow_unstable = true;
    }
    return std::nullopt;
}

// The flags that need -Z unstable-options.
std::optional<Refusal> read_unstable_flags(const Inputs& in, RunSettings& settings) {
    // When several of these flags are given without the gate, the first in this list is the one
    // named. The seed option is checked in read_shuffle, because it carries a value and its
    // message says "option".
    for (Opt opt : {opt_force_run_in_process, opt_exclude_should_panic, opt_fail_fast, opt_report_time,
                    opt_ensure_time, opt_shuffle}) {
        if (in.line.has(opt) && !settings.allow_unstable) {
            return OptionError{unstable_message(table[opt].long_name, "flag")};
        }
    }
    settings.force_run_in_process = in.line.has(opt_force_run_in_process);
    settings.exclude_should_panic = in.line.has(opt_exclude_should_panic);
    settings.fail_fast = in.line.has(opt_fail_fast);
    return std::nullopt;
}

// --report-time and --ensure-time with their thresholds.
std::optional<Refusal> read_times(const Inputs& in, RunSettings& settings) {
    // The threshold variables are read only when one of the two flags is present, so a malformed
    // one does not disturb other runs. Either flag yields time options, but only --ensure-time
    // sets enforce.
    if (in.line.has(opt_report_time) || in.line.has(opt_ensure_time)) {
        auto time_options = read_time_options(in.env, in.line.has(opt_ensure_time));
        if (auto* fatal = std::get_if<FatalOptionError>(&time_options)) return *fatal;
        settings.time_options = std::get<TimeOptions>(time_options);
    }
    return std::nullopt;
}

// --shuffle and --shuffle-seed, or their variables behind the gate.
std::optional<Refusal> read_shuffle(const Inputs& in, RunSettings& settings) {
    // The flag needs no gate test here because read_unstable_flags has already refused it without
    // the gate. The variable, by contrast, is silently ignored when the gate is closed.
    const bool shuffle = in.line.has(opt_shuffle) || (settings.allow_unstable && env_switch(in.env, env_shuffle));

    std::optional<std::uint64_t> seed;
    // A seed on the command line takes precedence, and the seed variable is then not read at all,
    // so a bad value in it goes unreported.
    if (const std::string* text = in.line.arg(opt_shuffle_seed)) {
        if (!settings.allow_unstable) return OptionError{unstable_message("shuffle-seed", "option")};
        const ParsedNumber parsed = parse_decimal(*text);
        if (const auto* error = std::get_if<NumberError>(&parsed)) {
            return OptionError{"argument for --shuffle-seed must be a number (error: " +
                               std::string(number_error_reason(*error)) + ")"};
        }
        seed = std::get<std::uint64_t>(parsed);
    } else if (settings.allow_unstable) {
        if (const auto text = env_text(in.env, env_shuffle_seed)) {
            const ParsedNumber parsed = parse_decimal(*text);
            if (std::holds_alternative<NumberError>(parsed)) {
                // A bad seed in the variable is a fatal error, whereas the same text given to
                // --shuffle-seed is a usage error.
                return FatalOptionError{std::string(env_shuffle_seed) + " is `" + *text + "`, should be a number"};
            }
            seed = std::get<std::uint64_t>(parsed);
        }
    }
    // A seed alone already shuffles; shuffling without one seeds from the clock.
    if (seed) settings.shuffle_seed = seed;
    else if (shuffle) settings.shuffle_seed = in.now_nanos;
    return std::nullopt;
}

// Which cases run: ignored ones, filters, skips, tests or benchmarks, or
// only a listing.
std::optional<Refusal> read_selection(const Inputs& in, RunSettings& settings) {
    const CommandLine& line = in.line;
    if (line.has(opt_include_ignored)) settings.ignored_mode = IgnoredMode::include;
    settings.exact = line.has(opt_exact);
    settings.list = line.has(opt_list);
    settings.skip = line.given[opt_skip];
    settings.bench = line.has(opt_bench);
    // Tests run by default. --bench alone turns them off, and --bench with --test runs both kinds.
    settings.run_tests = !settings.bench || line.has(opt_test);
    if (line.has(opt_ignored)) {
        // Both flags may have been recorded by this point; the conflict is refused before the mode
        // set above is overwritten.
        if (line.has(opt_include_ignored)) {
            return OptionError{"the options --include-ignored and --ignored are mutually exclusive"};
        }
        settings.ignored_mode = IgnoredMode::only;
    }
    settings.filters = line.free;
    return std::nullopt;
}

// Capture of the cases' output: on unless an option or the variable says no.
std::optional<Refusal> read_capture(const Inputs& in, RunSettings& settings) {
    // The options can only switch capture off, and they win over the variable, which is not
    // consulted when either is present.
    if (in.line.has(opt_no_capture) || in.line.has(opt_nocapture)) settings.capture = false;
    else settings.capture = !env_switch(in.env, env_nocapture);
    return std::nullopt;
}

// What a failing case leaves beyond its record: its transcript at the end of
// the record, and a folder to keep its home, transcript and replay script;
// and whether its records show a kiv's control characters escaped even
// where the report does not go to a terminal.
std::optional<Refusal> read_evidence(const Inputs& in, RunSettings& settings) {
    settings.transcript = env_switch(in.env, env_transcript);
    // An empty value is treated like an unset variable, so keep_dir is left as it was.
    if (auto keep = env_text(in.env, env_keep); keep && !keep->empty()) settings.keep_dir = std::move(*keep);
    settings.escape_controls = env_switch(in.env, env_escape_controls);
    return std::nullopt;
}

std::optional<Refusal> read_test_threads(const Inputs& in, RunSettings& settings) {
    if (const std::string* text = in.line.arg(opt_test_threads)) {
        const ParsedNumber parsed = parse_decimal(*text);
        // Preset for a number that fits 64 bits but not std::size_t, which can happen where
        // std::size_t is narrower. In that case parsing succeeded and supplies no error of its
        // own.
        NumberError error = NumberError::too_large;
        if (const auto* value = std::get_if<std::uint64_t>(&parsed)) {
            // Zero parses correctly, so it needs its own message and would otherwise be stored as
            // a count.
            if (*value == 0) return OptionError{"argument for --test-threads must not be 0"};
            if (*value <= std::numeric_limits<std::size_t>::max()) {
                settings.test_threads = static_cast<std::size_t>(*value);
            }
        } else {
            error = std::get<NumberError>(parsed);
        }
        // An empty count means that either parsing or the range test failed; error holds the
        // matching reason for both.
        if (!settings.test_threads) {
            return OptionError{"argument for --test-threads must be a number > 0 (error: " +
                               std::string(number_error_reason(error)) + ")"};
        }
    }
    return std::nullopt;
}

std::optional<Refusal> read_color(const Inputs& in, RunSettings& settings) {
    // The words are matched exactly, including case, and without the option the colour setting
    // keeps its default.
    if (const std::string* color = in.line.arg(opt_color)) {
        if (*color == "auto") settings.color = ColorMode::automatic;
        else if (*color == "always") settings.color = ColorMode::always;
        else if (*color == "never") settings.color = ColorMode::never;
        else return OptionError{"argument for --color must be auto, always, or never (was " + *color + ")"};
    }
    return std::nullopt;
}

// The report: --format, or -q for terse; what it shows besides.
std::optional<Refusal> read_report(const Inputs& in, RunSettings& settings) {
    // An explicit --format outranks -q: "-q --format=pretty" gives the pretty report, because the
    // quiet flag is looked at only when no format is given.
    if (const std::string* format = in.line.arg(opt_format)) {
        if (*format == "pretty") settings.format = Format::pretty;
        else if (*format == "terse") settings.format = Format::terse;
        else if (*format == "json" || *format == "junit") {
            // Only json and junit need the gate; pretty and terse are accepted without it.
            if (!settings.allow_unstable) return OptionError{unstable_message(*format, "format")};
            settings.format = *format == "json" ? Format::json : Format::junit;
        } else {
            return OptionError{"argument for --format must be pretty, terse, json or junit (was " + *format + ")"};
        }
    } else {
        settings.format = in.line.has(opt_quiet) ? Format::terse : Format::pretty;
    }
    settings.show_output = in.line.has(opt_show_output);
    if (const std::string* path = in.line.arg(opt_logfile)) settings.logfile = *path;
    return std::nullopt;
}

// The settings with the deprecation warning of --logfile, which goes to
// standard error when standard output carries a machine-readable report.
ParsedOptions with_logfile_warning(RunSettings settings) {
    // The settings are moved in here, so the code below must read parsed.settings and no longer
    // the parameter.
    ParsedOptions parsed{std::move(settings), {}, {}};
    if (parsed.settings.logfile) {
        constexpr std::string_view warning = "warning: `--logfile` is deprecated";
        const bool machine = parsed.settings.format == Format::json || parsed.settings.format == Format::junit;
        if (machine) parsed.stderr_prefix = std::string(warning) + "\n";
        else parsed.stdout_prefix = warning;
    }
    return parsed;
}

OptionsOutcome validate(const CommandLine& line, std::string_view program, const EnvLookup& env,
                        std::uint64_t now_nanos) {
    // Help comes before any value is checked, so "--help --color=bad" still shows the help screen.
    // A word the reader could not understand has already been refused in parse_options.
    if (line.has(opt_help)) return HelpRequested{help_screen(program)};
    const Inputs in{line, env, now_nanos};
    RunSettings settings;
    // The order is part of the behaviour: it places the gate before its users and decides which of
    // several errors is reported.
    for (Reader read : {read_unstable_gate, read_unstable_flags, read_times, read_shuffle, read_selection,
                        read_capture, read_evidence, read_test_threads, read_color, read_report}) {
        if (std::optional<Refusal> refusal = read(in, settings)) {
            // The refusal and the outcome are different variants, so the held error is moved
            // across; the stated return type gives both alternatives the one result type that
            // std::visit requires.
            return std::visit([](auto& error) -> OptionsOutcome { return std::move(error); }, *refusal);
        }
    }
    return with_logfile_warning(std::move(settings));
}

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run of the program.
std::span<const OptionSpec> option_table() { return table; }

EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a NUL-terminated string, which a string_view does not promise.
        const std::string key(name);
        const char* value = std::getenv(key.c_str());
        if (value == nullptr) return std::nullopt;
        // The value is copied because the storage getenv points to can change when the environment
        // is modified later.
        return std::string(value);
    };
}

OptionsOutcome parse_options(std::span<const std::string> args, const EnvLookup& env, std::uint64_t now_nanos) {
    const std::string_view program = args.empty() ? std::string_view("...") : std::string_view(args.front());
    // Taking subspan(1) of an empty span is undefined, so an empty argument list is passed on as
    // it is.
    const std::span<const std::string> words = args.empty() ? args : args.subspan(1);
    auto line = read_command_line(words);
    if (auto* error = std::get_if<OptionError>(&line)) return *error;
    return validate(std::get<CommandLine>(line), program, env, now_nanos);
}

OptionsOutcome parse_options_from_bytes(std::string_view bytes) {
    std::vector<std::string> args;
    // The transparent comparison lets the lookup below search with a string_view without building
    // a string.
    std::map<std::string, std::string, std::less<>> environment;
    constexpr std::string_view env_prefix = "NATIVE_KIV_";
    std::size_t start = 0;
    // The bound includes the size itself, so empty input yields one empty word, and a trailing NUL
    // adds an empty word at the end. After the last word, start becomes size + 1 and the loop
    // stops.
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view word = bytes.substr(start, end - start);
        const std::size_t eq = word.find('=');
        // Both conditions are needed: "NATIVE_KIV_SHUFFLE=1" becomes a variable, while
        // "NATIVE_KIV_SHUFFLE" without '=' remains an ordinary word. When a variable occurs twice,
        // the later value replaces the earlier.
        if (word.starts_with(env_prefix) && eq != std::string_view::npos) {
            environment[std::string(word.substr(0, eq))] = std::string(word.substr(eq + 1));
        } else {
            args.emplace_back(word);
        }
        start = end + 1;
    }
    // The map is captured by reference, which holds because the lookup is used only during the
    // call below.
    const EnvLookup env = [&environment](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
    // The fixed clock value makes the result depend on the bytes alone; shuffling without a seed
    // gives seed 0.
    return parse_options(args, env, 0);
}

std::variant<std::size_t, FatalOptionError> worker_count(const RunSettings& settings, const EnvLookup& env,
                                                         std::optional<std::size_t> available) {
    // A count from the command line settles the matter before the variable is read, so a malformed
    // variable is fatal only when --test-threads was not given.
    if (settings.test_threads) return *settings.test_threads;
    if (const auto text = env_text(env, env_test_threads)) {
        const ParsedNumber parsed = parse_decimal(*text);
        const auto* value = std::get_if<std::uint64_t>(&parsed);
        // The order matters: value is null after a failed parse and must not be dereferenced. The
        // last test keeps the cast below from cutting off high bits.
        if (value == nullptr || *value == 0 || *value > std::numeric_limits<std::size_t>::max()) {
            return FatalOptionError{std::string(env_test_threads) + " is `" + *text +
                                    "`, should be a positive integer"};
        }
        return static_cast<std::size_t>(*value);
    }
    // A reported count of zero is treated like an unknown one, so the run still gets one worker.
    if (available && *available > 0) return *available;
    return std::size_t{1};
}

}  // namespace nk
