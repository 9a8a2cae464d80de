// The command line and the run-control environment turned into RunSettings.
//
// Everything here is pure: the environment comes in through an EnvLookup,
// and outcomes are returned as values, so main decides what is printed and
// with which exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/run/run_settings.h"

namespace nk {

// Raw value of an environment variable, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Looks names up in the process's own environment (getenv).
EnvLookup process_environment();

// The environment variables of the run control. A variable whose value is
// not valid UTF-8 text counts as unset.
inline constexpr std::string_view env_unstable = "NATIVE_KIV_UNSTABLE";
inline constexpr std::string_view env_nocapture = "NATIVE_KIV_NOCAPTURE";
inline constexpr std::string_view env_test_threads = "NATIVE_KIV_TEST_THREADS";
inline constexpr std::string_view env_shuffle = "NATIVE_KIV_SHUFFLE";
inline constexpr std::string_view env_shuffle_seed = "NATIVE_KIV_SHUFFLE_SEED";
inline constexpr std::string_view env_time_unit = "NATIVE_KIV_TIME_UNIT";
inline constexpr std::string_view env_time_integration = "NATIVE_KIV_TIME_INTEGRATION";
inline constexpr std::string_view env_time_doc = "NATIVE_KIV_TIME_DOC";
inline constexpr std::string_view env_transcript = "NATIVE_KIV_TRANSCRIPT";
inline constexpr std::string_view env_keep = "NATIVE_KIV_KEEP";
inline constexpr std::string_view env_escape_controls = "NATIVE_KIV_ESCAPE_CONTROLS";

enum class OptionKind { flag, value, repeatable };

// One entry of the option table, in the order the help screen lists them.
struct OptionSpec {
    char short_name = '\0';         // '\0' when the option has none
    std::string_view long_name{};   // empty when the option has none
    std::string_view arg_hint{};    // value and repeatable options only
    OptionKind kind = OptionKind::flag;
    bool listed = true;             // false for the hidden --nocapture
    std::string_view help{};        // help lines separated by '\n'
};

std::span<const OptionSpec> option_table();

// Print `text` to standard output and end with status 0.
struct HelpRequested {
    std::string text;
};
// Print "error: " + message + "\n" to standard error and end with status 101.
struct OptionError {
    std::string message;
};
// Write a failure record of the main thread and end with status 101.
struct FatalOptionError {
    std::string message;
};
struct ParsedOptions {
    RunSettings settings;
    // The --logfile deprecation warning, or empty: written to standard
    // output before any report (no line feed) in the console formats, and
    // to standard error (with its line feed) in the machine formats, whose
    // standard output must hold nothing but the document.
    std::string stdout_prefix;
    std::string stderr_prefix;
};
using OptionsOutcome = std::variant<ParsedOptions, HelpRequested, OptionError, FatalOptionError>;

// `args` holds the program name first and may be empty. `now_nanos` becomes
// the seed when the order is shuffled without a seed.
OptionsOutcome parse_options(std::span<const std::string> args, const EnvLookup& env,
                             std::uint64_t now_nanos);

// For a fuzz target: the bytes are split at NUL into words; words of the form
// NATIVE_KIV_NAME=VALUE become the environment, the others the command line
// (the first of them the program name).
OptionsOutcome parse_options_from_bytes(std::string_view bytes);

// Worker count of a run: test_threads, else NATIVE_KIV_TEST_THREADS (a value
// that is not a positive integer is fatal), else `available`, else 1.
std::variant<std::size_t, FatalOptionError> worker_count(const RunSettings& settings,
                                                         const EnvLookup& env,
                                                         std::optional<std::size_t> available);

// Processors this process may run on (its CPU affinity set, else the online
// processors); nullopt when the system cannot tell.
std::optional<std::size_t> available_processors();

}  // namespace nk
