// The outcome of one case and everything the reports say about it, in one
// table.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "runner/terminal/palette.h"
#include "runner/report/json_word.h"

namespace nk {

enum class CaseOutcome { ok, failed, failed_with_message, ignored, time_limit_exceeded };

struct CaseResult {
    CaseOutcome outcome = CaseOutcome::ok;
    // The run control's reason, for failed_with_message only.
    std::string reason{};
};

// The run summary's list (and counter) a finished case joins.
enum class SummaryList { passed, failed, timed_out, ignored };

struct OutcomeText {
    std::string_view word;        // the pretty report's result word
    Colour colour;                // of the word and of the terse mark
    std::string_view mark;        // the terse report's mark; empty: a line of its own
    JsonWord json_event;          // the `event` of a json result line
    std::string_view log_text;    // the run log's result text
    std::string_view junit_failure;  // `type` of the junit failure element; empty: none
    bool counts_as_failure;
    SummaryList list;
};

namespace detail {
inline constexpr std::array<OutcomeText, 5> kOutcomes{{
    // clang-format off
    {"ok",                           Colour::green,  ".", JsonWord::ok,      "ok",                           "",        false, SummaryList::passed},
    {"FAILED",                       Colour::red,    "",  JsonWord::failed,  "failed",                       "assert",  true,  SummaryList::failed},
    {"FAILED",                       Colour::red,    "",  JsonWord::failed,  "failed",                       "assert",  true,  SummaryList::failed},
    {"ignored",                      Colour::yellow, "i", JsonWord::ignored, "ignored",                      "",        false, SummaryList::ignored},
    {"FAILED (time limit exceeded)", Colour::red,    "",  JsonWord::failed,  "failed (time limit exceeded)", "timeout", true,  SummaryList::timed_out},
    // clang-format on
}};
}  // namespace detail

constexpr const OutcomeText& outcome_text(CaseOutcome outcome) {
    return detail::kOutcomes[static_cast<std::size_t>(outcome)];
}

static_assert(outcome_text(CaseOutcome::time_limit_exceeded).junit_failure == "timeout",
              "the table follows the order of CaseOutcome");

}  // namespace nk
