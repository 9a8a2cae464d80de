/*
 * Builds the text pieces of the console reports. The line functions only return strings and leave
 * the writing to their caller; write_section writes to the stream itself because its text can grow
 * with the captured output. It makes two passes over the same cases, one for their output and one
 * for their names.
 */
#include "runner/report/console_text.h"

#include <algorithm>
#include <vector>

#include "runner/text/utf8.h"
#include "runner/text/decimals.h"

namespace nk {

std::string count_of(std::size_t count, std::string_view singular) {
    std::string text = std::to_string(count) + " ";
    text.append(singular);
    // Only a count of exactly 1 stays singular, so 0 gives "0 tests". The plural is a plain added
    // s, so the word passed in must form its plural that way.
    if (count != 1) text.push_back('s');
    return text;
}

std::string running_line(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    std::string text = "\nrunning " + count_of(test_count, "test");
    if (shuffle_seed) text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    text += "\n";
    return text;
}

std::string running_long_line(const CaseDescriptor& descriptor, std::chrono::seconds running_for) {
    std::string text = "test ";
    text.append(descriptor.name);
    text += " has been running for over " + std::to_string(running_for.count()) + " seconds\n";
    return text;
}

std::string listing_line(const CaseDescriptor& descriptor, std::string_view type_text) {
    std::string text(descriptor.name);
    text += ": ";
    text.append(type_text);
    text += "\n";
    return text;
}

void write_section(OutputStream& out, std::string_view heading, const std::vector<const FinishedCase*>& cases) {
    std::string head = "\n";
    head.append(heading);
    head += ":\n";

    // Written block by block: a captured text may be large, and one copy of
    // it at a time is enough.
    out.write(head);
    bool first = true;
    for (const FinishedCase* c : cases) {
        // A case without captured text gets no block here but still appears in the name list
        // below.
        if (c->captured.empty()) continue;
        // The first block written, not the first case in the list, carries the blank line after
        // the heading; later blocks follow directly.
        std::string block = first ? "\n---- " : "---- ";
        first = false;
        block.append(c->descriptor.name);
        block += " stdout ----\n";
        block += lossy_utf8(c->captured);
        block += "\n";
        out.write(block);
    }

    std::vector<std::string_view> names;
    names.reserve(cases.size());
    for (const FinishedCase* c : cases) names.push_back(c->descriptor.name);
    // Sorts views into the descriptors, so the caller's list keeps its order and the cases must
    // outlive this call.
    std::sort(names.begin(), names.end());

    // The heading is repeated even when no block was written, so an empty list gives the heading
    // twice with no names.
    std::string text = head;
    for (const std::string_view name : names) {
        text += "    ";
        text.append(name);
        text += "\n";
    }
    out.write(text);
}

std::string result_line(const Palette& palette, const RunCounters& counters, Seconds duration) {
    std::string text = "\ntest result: ";
    text += counters.failed == 0 ? palette.paint(Colour::green, "ok")
                                 : palette.paint(Colour::red, "FAILED");
    text += ". " + std::to_string(counters.passed) + " passed; " +
            std::to_string(counters.failed) + " failed; " + std::to_string(counters.ignored) +
            " ignored; " + std::to_string(counters.measured) + " measured; " +
            std::to_string(counters.filtered_out) + " filtered out; finished in " +
            fixed_decimals(duration.count(), 2) + "s\n\n";
    return text;
}

}  // namespace nk
