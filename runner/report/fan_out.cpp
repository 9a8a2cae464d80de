/*
 * Forwards each report event to a list of borrowed writers, in list order and on the calling
 * thread. An exception from one writer leaves the loop, so the writers after it do not get that
 * event.
 */
#include "runner/report/fan_out.h"

#include <algorithm>
#include <utility>

namespace nk {

FanOut::FanOut(std::vector<ReportWriter*> writers) : writers_(std::move(writers)) {
    // Nulls are removed once here, which lets every loop below call through the pointers without a
    // check.
    std::erase(writers_, nullptr);
}

void FanOut::listing_started() {
    for (ReportWriter* writer : writers_) writer->listing_started();
}

void FanOut::case_listed(const CaseDescriptor& descriptor, std::string_view type_text) {
    for (ReportWriter* writer : writers_) writer->case_listed(descriptor, type_text);
}

void FanOut::listing_finished(const ListingTotals& totals) {
    for (ReportWriter* writer : writers_) writer->listing_finished(totals);
}

void FanOut::run_started(const RunStart& start) {
    for (ReportWriter* writer : writers_) writer->run_started(start);
}

void FanOut::case_started(const CaseDescriptor& descriptor) {
    for (ReportWriter* writer : writers_) writer->case_started(descriptor);
}

void FanOut::case_running_long(const CaseDescriptor& descriptor, std::chrono::seconds running_for) {
    for (ReportWriter* writer : writers_) writer->case_running_long(descriptor, running_for);
}

void FanOut::case_finished(const FinishedCase& finished, const RunCounters& counters) {
    for (ReportWriter* writer : writers_) writer->case_finished(finished, counters);
}

bool FanOut::run_finished(const RunSummary& summary) {
    bool passed = true;
    // The call stands left of && so that it runs even after an earlier writer returned false;
    // swapped, the first false would keep later writers from finishing. With no writers the result
    // is true.
    for (ReportWriter* writer : writers_) passed = writer->run_finished(summary) && passed;
    return passed;
}

}  // namespace nk
