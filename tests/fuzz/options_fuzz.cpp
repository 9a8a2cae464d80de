// The command line and run-control variables: NUL-separated words, those of
// the form NATIVE_KIV_NAME=VALUE taken as the environment. Every line gives
// settings, the help screen or an error, and accepted settings are
// consistent with the rules that guard them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/case/case_descriptor.h"
#include "runner/options/options.h"
#include "runner/run/selection.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using nk::fuzz::require;

// A few names with shared pieces, so that filters and skips meet.
constexpr std::array<nk::CaseDescriptor, 5> cases{{
    {.name = "native_deliver"},
    {.name = "native_deliver_no_target"},
    {.name = "native_live_list", .ignore = true},
    {.name = "native_setup"},
    {.name = "native_setup_twice"},
}};

// Takes one pair of limits. Equal values pass, and as warn may not be negative, a pass also means
// that critical is not negative.
void check_threshold(const nk::TimeThreshold& t) {
    require(t.warn.count() >= 0 && t.warn <= t.critical, "warn time is between 0 and the critical time");
}

void check_settings(const nk::RunSettings& s) {
    require(!s.test_threads || *s.test_threads > 0, "a given worker count is positive");
    // Two groups count as unstable here: the switches and time limits that are set, and the json
    // and junit formats. One of them is enough to need allow_unstable.
    const bool unstable_used = s.fail_fast || s.force_run_in_process || s.exclude_should_panic ||
                               s.time_options || s.format == nk::Format::json ||
                               s.format == nk::Format::junit;
    require(!unstable_used || s.allow_unstable, "unstable settings need -Z unstable-options");
    require(s.run_tests || s.bench, "tests are left out only for benchmarks");
    if (s.time_options) {
        check_threshold(s.time_options->unit);
        check_threshold(s.time_options->integration);
        check_threshold(s.time_options->documentation);
    }

    // The selection runs on the fixed five-entry table, so what varies from input to input is the
    // settings alone.
    std::vector<nk::CaseDescriptor> selected = nk::select_cases(cases, s);
    require(selected.size() <= cases.size(), "selection keeps at most the table");
    // The table is written in ascending name order, so a strict less-than between neighbours
    // proves both that the order was kept and that no case was doubled. A new entry has to go in
    // at its sorted place, or this check fails on a correct selection.
    for (std::size_t i = 1; i < selected.size(); ++i) {
        require(selected[i - 1].name < selected[i].name, "selection keeps table order");
    }
    for (const auto& kept : selected) {
        for (const auto& pattern : s.skip) {
            require(!nk::name_matches(kept.name, pattern, s.exact), "no skipped case is kept");
        }
    }
    // Tests whether a seed was given and not its value, so a seed of 0 shuffles too. The shuffle
    // works on a copy because the ordered selection is needed for the comparison.
    if (s.shuffle_seed) {
        std::vector<nk::CaseDescriptor> shuffled = selected;
        nk::shuffle_cases(shuffled, *s.shuffle_seed);
        auto by_name = [](const auto& a, const auto& b) { return a.name < b.name; };
        // Sorting by name undoes the shuffle, since the selection is already in that order. The
        // four-iterator std::equal compares lengths as well, so a dropped or doubled case fails.
        std::sort(shuffled.begin(), shuffled.end(), by_name);
        require(std::equal(shuffled.begin(), shuffled.end(), selected.begin(), selected.end(),
                           [](const auto& a, const auto& b) { return a.name == b.name; }),
                "shuffling permutes the selection");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const nk::OptionsOutcome outcome = nk::parse_options_from_bytes(input);
    if (const auto* parsed = std::get_if<nk::ParsedOptions>(&outcome)) {
        check_settings(parsed->settings);
        // Without a logfile both prefixes must be empty. With one, pretty output has only
        // stdout_prefix filled, while json or junit has only stderr_prefix filled, which keeps the
        // warning out of the machine-readable stream.
        const bool machine = parsed->settings.format == nk::Format::json || parsed->settings.format == nk::Format::junit;
        require(parsed->stdout_prefix.empty() == (!parsed->settings.logfile || machine) &&
                    parsed->stderr_prefix.empty() == (!parsed->settings.logfile || !machine),
                "the deprecation warning comes exactly with --logfile, on stderr in the machine formats");
    } else if (const auto* help = std::get_if<nk::HelpRequested>(&outcome)) {
        require(help->text.starts_with("Usage: ") && help->text.ends_with("\n"), "help screen is whole");
    } else if (const auto* error = std::get_if<nk::OptionError>(&outcome)) {
        require(!error->message.empty(), "an error has a message");
    } else {
        // The last alternative is taken with std::get, which throws if the outcome holds anything
        // else, so a fifth alternative would need its own branch above.
        require(!std::get<nk::FatalOptionError>(outcome).message.empty(), "a fatal error has a message");
    }
    return 0;
}
