// The settings of one run, filled from the command line and the environment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/case/case_descriptor.h"

namespace nk {

enum class IgnoredMode { normal, include, only };
enum class Format { pretty, terse, json, junit };
enum class ColorMode { automatic, always, never };

struct TimeThreshold {
    std::chrono::milliseconds warn;
    std::chrono::milliseconds critical;
};

struct TimeOptions {
    // Whether reaching the critical time fails a case.
    bool enforce = false;
    TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    TimeThreshold documentation{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

    const TimeThreshold& for_kind(CaseKind kind) const;
};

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
};

}  // namespace nk
