// The settings of one run, filled from the command line and the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/case/time_thresholds.h"
#include "runner/terminal/palette.h"

namespace nk {

enum class IgnoredMode { normal, include, only };
enum class Format { pretty, terse, json, junit };

struct RunSettings {
    std::vector<std::string> filters;
    bool exact = false;
    std::vector<std::string> skip;
    IgnoredMode ignored_mode = IgnoredMode::normal;
    bool exclude_should_panic = false;
    bool list = false;
    Format format = Format::pretty;
    ColorMode color = ColorMode::automatic;
    bool capture = true;
    bool show_output = false;
    std::optional<std::size_t> test_threads;
    bool run_tests = true;
    bool fail_fast = false;
    std::optional<TimeOptions> time_options;
    // Present exactly when the order is shuffled.
    std::optional<std::uint64_t> shuffle_seed;
    std::optional<std::string> logfile;
    bool bench = false;
    bool force_run_in_process = false;
    bool allow_unstable = false;
    // A failing case's record ends with the transcript of its kiv runs.
    bool transcript = false;
    // Each failing case's home, transcript and replay script go into a
    // folder of its own here.
    std::optional<std::string> keep_dir;
    // The cases' output shows control characters escaped wherever it goes,
    // not only to a terminal.
    bool escape_controls = false;
};

}  // namespace nk
