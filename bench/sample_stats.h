// Summaries of timed samples, printed as name=value lines that bench/run.sh
// gathers into its table.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace nk::bench {

using Clock = std::chrono::steady_clock;

// The result keeps fractions of a millisecond, so 1500 microseconds give 1.5; it is negative if
// the arguments are swapped.
inline double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Summary {
    double median = 0;
    double mean = 0;
    double p90 = 0;
    double min = 0;
};

// Nearest-rank percentile of sorted samples, 0 < p <= 100.
inline double percentile(const std::vector<double>& sorted, double p) {
    // For 40 samples and p = 90 the rank is 36, which is index 35. The clamp keeps the rank
    // between 1 and the size, so `sorted` must not be empty.
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Takes a copy, so sorting leaves the caller's samples in their order. No samples give a Summary
// of zeros.
inline Summary summarize(std::vector<double> samples) {
    Summary s;
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    std::size_t n = samples.size();
    // An even count has no middle sample, so the two around it are averaged: 1, 2, 4, 9 give 3.
    s.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    s.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(n);
    s.p90 = percentile(samples, 90);
    s.min = samples.front();
    return s;
}

inline void print_figure(const std::string& name, double value) {
    std::printf("%s=%.4f\n", name.c_str(), value);
}

inline void print_count(const std::string& name, int value) { std::printf("%s=%d\n", name.c_str(), value); }

inline void print_summary_ms(const std::string& name, const Summary& s) {
    print_figure(name + ".median_ms", s.median);
    print_figure(name + ".mean_ms", s.mean);
    print_figure(name + ".p90_ms", s.p90);
    print_figure(name + ".min_ms", s.min);
}

}  // namespace nk::bench
