// One entry of the suite's case table.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace nk {

enum class CaseKind { unit, integration, documentation, unclassified };

struct ExpectedFailure {
    enum class Kind { none, any, with_message };
    Kind kind = Kind::none;
    // The text the failure message must contain (with_message only).
    std::string_view message{};
};

struct CaseDescriptor {
    std::string_view name;
    void (*body)() = nullptr;
    bool ignore = false;
    std::optional<std::string_view> ignore_message{};
    ExpectedFailure expected_failure{};
    CaseKind kind = CaseKind::integration;
    std::string_view source_path{};
    unsigned start_line = 0;
    unsigned start_col = 0;
    unsigned end_line = 0;
    unsigned end_col = 0;
};

// The suite's cases in ascending byte order of their names.
std::span<const CaseDescriptor> case_table();

}  // namespace nk
