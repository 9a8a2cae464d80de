/*
 * Checks how a run picks its cases and how it orders them, on small in-memory tables and without
 * running any case. Lists of names become descriptors, go through select_cases or shuffle_cases,
 * and are turned back into plain strings that gtest can compare and print. Row tables drive the
 * main selection tests, with a trace label naming the row that failed. The shuffle tests rest on
 * one rule: the order depends on the seed and the set of names, not on the order in which they
 * arrive.
 */
#include "runner/run/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace nk {
namespace {

// The names of the suite's 22 cases, in table order.
const std::vector<std::string> suite_names = {
    "deferred_send_does_not_wake_idle_poll",
    "native_cleanup_session_empty",
    "native_deliver",
    "native_deliver_no_target",
    "native_deliver_with_both_args_backward_compat",
    "native_deliver_without_from_arg_resolution_error",
    "native_list_empty",
    "native_live_commune_with_explicit_id",
    "native_live_commune_without_self_id_resolution_error",
    "native_live_psyche_download_without_self_id_resolution_error",
    "native_live_signoff_with_true_as_first_arg",
    "native_poll_and_deliver",
    "native_reboot_without_id_resolution_error",
    "native_reply",
    "native_reply_without_my_id_resolution_error",
    "native_send_without_from_resolution_error",
    "native_session_resume_empty",
    "native_session_resume_skip_worker",
    "native_setup",
    "native_spool_fallback",
    "native_stop_all",
    "native_stop_nonexistent",
};

// The descriptors view the names: `names` must outlive them.
std::vector<CaseDescriptor> table_of(const std::vector<std::string>& names) {
    std::vector<CaseDescriptor> table;
    // The loop takes a reference because a copy made here would die at the end of its round and
    // leave the descriptor's view dangling. Fields other than the name keep their defaults.
    for (const auto& name : names) table.push_back(CaseDescriptor{.name = name});
    return table;
}

// Copies the viewed names into strings of their own, so the result stays valid after the
// descriptors and the list behind them are gone; shuffled depends on this.
std::vector<std::string> names_of(const std::vector<CaseDescriptor>& cases) {
    std::vector<std::string> names;
    for (const auto& entry : cases) names.emplace_back(entry.name);
    return names;
}

struct SelectionRow {
    const char* what;
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    bool exact;
    std::vector<std::string> expected;  // empty together with `count` for large selections
    std::size_t count;
};

// The counts follow from the table: four names contain native_live, so skipping it leaves 22 - 4 =
// 18, and skipping the four native_deliver names as well leaves 14. Adding or renaming a suite
// case can change these numbers.
TEST(SelectCases, FiltersAndSkipPatternsOnTheSuiteTable) {
    const auto table = table_of(suite_names);
    const std::vector<std::string> deliver = {
        "native_deliver", "native_deliver_no_target", "native_deliver_with_both_args_backward_compat",
        "native_deliver_without_from_arg_resolution_error"};
    const std::vector<SelectionRow> rows = {
        {"no filter keeps everything", {}, {}, false, suite_names, 22},
        {"substring filter", {"native_deliver"}, {}, false, deliver, 4},
        {"exact filter", {"native_deliver"}, {}, true, {"native_deliver"}, 1},
        {"two filters give the union in table order", {"native_setup", "native_reply"}, {}, false,
         {"native_reply", "native_reply_without_my_id_resolution_error", "native_setup"}, 3},
        {"a filter matching nothing", {"no_such_case"}, {}, false, {}, 0},
        {"matching is case-sensitive", {"NATIVE"}, {}, false, {}, 0},
        {"an empty filter is contained in every name", {""}, {}, false, suite_names, 22},
        {"an empty exact filter matches no name", {""}, {}, true, {}, 0},
        {"a skip pattern without filters", {}, {"native_live"}, false, {}, 18},
        {"skip given twice removes both", {}, {"native_live", "native_deliver"}, false, {}, 14},
        {"skip applies after the filters", {"native_deliver"}, {"no_target", "backward"}, false,
         {"native_deliver", "native_deliver_without_from_arg_resolution_error"}, 2},
        {"exact applies to skip patterns too", {"native_deliver"}, {"native_deliver"}, true, {}, 0},
        {"a skip pattern can remove every filtered case", {"native_deliver"}, {"native_deliver"}, false, {}, 0},
        {"--exact with a substring-only skip", {}, {"native_live"}, true, suite_names, 22},
    };
    for (const SelectionRow& row : rows) {
        SCOPED_TRACE(row.what);
        RunSettings settings;
        settings.filters = row.filters;
        settings.skip = row.skip;
        settings.exact = row.exact;
        // The sortedness check further down can stand in for table order only because suite_names
        // is alphabetical.
        const auto selected = names_of(select_cases(table, settings));
        EXPECT_EQ(selected.size(), row.count);
        // An empty list with a non-zero count, as in the 18 and 14 rows, means that only the size
        // is checked. With a count of 0 the empty list is itself the expected result and is
        // compared.
        if (!row.expected.empty() || row.count == 0) {
            EXPECT_EQ(selected, row.expected);
        }
        // Whatever is kept stays in table order.
        EXPECT_TRUE(std::is_sorted(selected.begin(), selected.end()));
    }
}

TEST(SelectCases, IgnoredModesAndExpectedFailures) {
    // A small table with every kind of entry the selection treats apart.
    const std::vector<std::string> names = {"a_plain", "b_ignored", "c_fails", "d_fails_with_text"};
    std::vector<CaseDescriptor> table = table_of(names);
    // Entries b, c and d each get one trait, so a row's result shows which rule kept or dropped
    // them. The two failure kinds differ in that only the second carries a text.
    table[1].ignore = true;
    table[1].ignore_message = "flaky";
    table[2].expected_failure.kind = ExpectedFailure::Kind::any;
    table[3].expected_failure = {ExpectedFailure::Kind::with_message, "boom"};

    struct Row {
        const char* what;
        IgnoredMode mode;
        bool exclude_should_panic;
        std::string expected;  // name and ignore flag of each kept case
    };
    const std::vector<Row> rows = {
        {"normal keeps the ignore flag", IgnoredMode::normal, false, "a_plain:0 b_ignored:1 c_fails:0 d_fails_with_text:0"},
        {"include clears the flag", IgnoredMode::include, false, "a_plain:0 b_ignored:0 c_fails:0 d_fails_with_text:0"},
        {"only keeps ignored cases and clears the flag", IgnoredMode::only, false, "b_ignored:0"},
        {"expected failures of both kinds are left out", IgnoredMode::normal, true, "a_plain:0 b_ignored:1"},
        {"only together with exclude_should_panic", IgnoredMode::only, true, "b_ignored:0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RunSettings settings;
        settings.ignored_mode = row.mode;
        settings.exclude_should_panic = row.exclude_should_panic;
        std::string kept;
        for (const auto& entry : select_cases(table, settings)) {
            if (!kept.empty()) kept += ' ';
            kept += std::string(entry.name) + ":" + (entry.ignore ? "1" : "0");
        }
        EXPECT_EQ(kept, row.expected);
    }
    // The table itself is never changed.
    EXPECT_TRUE(table[1].ignore);
}

TEST(SelectCases, IgnoredOnlySelectsNothingFromTheSuiteTable) {
    RunSettings settings;
    settings.ignored_mode = IgnoredMode::only;
    EXPECT_TRUE(select_cases(table_of(suite_names), settings).empty());
}

// Shuffles the descriptors in place and returns owned names. `names` is taken by value and lives
// until those copies are made, which keeps the descriptors' views valid during the shuffle.
std::vector<std::string> shuffled(std::vector<std::string> names, std::uint64_t seed) {
    auto cases = table_of(names);
    shuffle_cases(cases, seed);
    return names_of(cases);
}

TEST(ShuffleCases, SameSeedAndSelectionGiveTheSameOrder) {
    const auto first = shuffled(suite_names, 42);
    EXPECT_EQ(shuffled(suite_names, 42), first);
    // A permutation: nothing lost, nothing doubled.
    auto sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, suite_names);
    // The incoming order does not matter, only the names.
    std::vector<std::string> reversed(suite_names.rbegin(), suite_names.rend());
    EXPECT_EQ(shuffled(reversed, 42), first);
}

TEST(ShuffleCases, DifferentSeedsGiveDifferentOrders) {
    std::set<std::vector<std::string>> orders;
    // One seed has only the top bit set: cut to 32 bits it would equal seed 0, the two orders
    // would coincide and the set would hold fewer than 7.
    for (std::uint64_t seed : {0ULL, 1ULL, 2ULL, 3ULL, 42ULL, 1ULL << 63, ~0ULL}) orders.insert(shuffled(suite_names, seed));
    EXPECT_EQ(orders.size(), 7U);
    // A seed alone moves the cases out of table order.
    EXPECT_FALSE(orders.contains(suite_names));
}

// Five names are few enough to write the full order out. The other shuffle tests compare orders
// from the same build, so they could still pass after a change of algorithm; this literal would
// show it.
TEST(ShuffleCases, OrderIsFixedAcrossBuildsAndPlatforms) {
    // Pinned: a seed shown by one build must give the same order in another.
    EXPECT_EQ(shuffled({"a", "b", "c", "d", "e"}, 7), (std::vector<std::string>{"e", "b", "a", "c", "d"}));
}

// With zero or one name there is nothing to exchange, and a loop bound computed as an unsigned
// size minus one would wrap round on the empty list.
TEST(ShuffleCases, EmptyAndSingleSelections) {
    EXPECT_TRUE(shuffled({}, 5).empty());
    EXPECT_EQ(shuffled({"only"}, 5), std::vector<std::string>{"only"});
}

}  // namespace
}  // namespace nk
