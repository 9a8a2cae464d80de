/*
 * Narrows the case table to the cases a run or a listing takes, and can put them in an order fixed
 * by a seed. Selection goes first and yields copies, so the caller's table stays as it is;
 * shuffling then rearranges those copies in place.
 */
#include "runner/run/selection.h"

#include <algorithm>
#include <utility>

namespace nk {
namespace {

// An empty pattern list matches nothing, so empty skip patterns drop no case, while the filters
// need their own test for emptiness.
bool any_matches(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return name_matches(name, pattern, exact); });
}

// Finalizer of the SplitMix64 generator: a fixed, well-mixing bijection.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// 64-bit FNV-1a over the bytes of `text`.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (char c : text) {
        // Going through unsigned char keeps bytes above 127 the same whether char is signed or
        // not; otherwise the order would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

}  // namespace

bool name_matches(std::string_view name, std::string_view pattern, bool exact) {
    return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

std::vector<CaseDescriptor> select_cases(std::span<const CaseDescriptor> table, const RunSettings& settings) {
    std::vector<CaseDescriptor> selected;
    for (const CaseDescriptor& entry : table) {
        if (!settings.filters.empty() && !any_matches(entry.name, settings.filters, settings.exact)) continue;
        if (any_matches(entry.name, settings.skip, settings.exact)) continue;
        if (settings.exclude_should_panic && entry.expected_failure.kind != ExpectedFailure::Kind::none) continue;
        if (settings.ignored_mode == IgnoredMode::only && !entry.ignore) continue;
        CaseDescriptor kept = entry;
        // Cleared on the copy, so a case marked ignored runs under include and only.
        if (settings.ignored_mode != IgnoredMode::normal) kept.ignore = false;
        selected.push_back(kept);
    }
    return selected;
}

void shuffle_cases(std::vector<CaseDescriptor>& cases, std::uint64_t seed) {
    // Mixing the seed first spreads neighbouring seeds such as 1 and 2 over all 64 bits before
    // they meet the name hash.
    const std::uint64_t seed_key = mix(seed);
    std::vector<std::pair<std::uint64_t, CaseDescriptor>> keyed;
    keyed.reserve(cases.size());
    for (const CaseDescriptor& entry : cases) keyed.emplace_back(mix(seed_key ^ fnv1a(entry.name)), entry);
    // Names break the (unlikely) tie of equal keys, so the order never
    // depends on the sort's stability or on the incoming order.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
    });
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = keyed[i].second;
}

}  // namespace nk
