// The fan-out that puts the run log beside the report.
#include "runner/report/fan_out.h"

#include "runner/text/output_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nk {
namespace {

// Writes "<tag> <event>" into a journal shared with the other writers; the
// listed writer refuses its run_finished.
class Journal final : public ReportWriter {
public:
    // With passes left out, a writer accepts the run; only a test that wants a refusal has to pass
    // false.
    Journal(std::string tag, std::vector<std::string>& journal, bool passes = true)
        : tag_(std::move(tag)), journal_(journal), passes_(passes) {}

    void listing_started() override { note("listing_started"); }
    void case_listed(const CaseDescriptor& d, std::string_view) override { note("listed " + std::string(d.name)); }
    void listing_finished(const ListingTotals&) override { note("listing_finished"); }
    void run_started(const RunStart&) override { note("run_started"); }
    void case_started(const CaseDescriptor& d) override { note("started " + std::string(d.name)); }
    void case_running_long(const CaseDescriptor& d, std::chrono::seconds for_) override {
        note("long " + std::string(d.name) + " " + std::to_string(for_.count()));
    }
    void case_finished(const FinishedCase& f, const RunCounters&) override {
        note("finished " + std::string(f.descriptor.name));
    }
    bool run_finished(const RunSummary&) override {
        note("run_finished");
        return passes_;
    }

private:
    void note(const std::string& event) { journal_.push_back(tag_ + " " + event); }

    std::string tag_;
    // Held by reference, so writers given the same vector interleave their entries in call order.
    // The vector has to outlive them.
    std::vector<std::string>& journal_;
    bool passes_;
};

TEST(FanOut, EveryEventReachesEachWriterInTheGivenOrder) {
    std::vector<std::string> journal;
    Journal log("log", journal), report("report", journal, /*passes=*/false);
    // The null entry is passed over: eight events give sixteen journal lines, two for each event.
    FanOut both({&log, nullptr, &report});
    const CaseDescriptor a{.name = "a"};

    both.listing_started();
    both.case_listed(a, "test");
    both.listing_finished({1, 0, 0});
    both.run_started({1, std::nullopt});
    both.case_started(a);
    both.case_running_long(a, std::chrono::seconds(60));
    both.case_finished({a}, {});
    // log answers true and report false, and one refusal is enough to make the combined answer
    // false.
    EXPECT_FALSE(both.run_finished({})) << "one writer's false is the run's false";
    // One comparison covers order and completeness: a missing, doubled or swapped call changes the
    // vector. Both writers have an event before the next one begins.
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "log listing_started", "report listing_started", "log listed a", "report listed a",
                           "log listing_finished", "report listing_finished", "log run_started",
                           "report run_started", "log started a", "report started a", "log long a 60",
                           "report long a 60", "log finished a", "report finished a", "log run_finished",
                           "report run_finished"}));
}

TEST(FanOut, AnErrorStopsTheEventAtTheFailingWriter) {
    // The run log's write error ends the run before the report hears of the
    // result.
    class Failing final : public ReportWriter {
        // The other events, run_finished among them, keep the behaviour of ReportWriter itself.
        void case_finished(const FinishedCase&, const RunCounters&) override { throw IoError("disk full"); }
    } failing;
    std::vector<std::string> journal;
    Journal report("report", journal);
    // The failing writer stands first. The other way round, report would note the event before the
    // throw and the journal would not be empty.
    FanOut both({&failing, &report});
    EXPECT_THROW(both.case_finished({CaseDescriptor{.name = "a"}}, {}), IoError);
    EXPECT_TRUE(journal.empty());
    // Has to come after the empty check, because report notes this call in the journal. Its
    // passes_ is true by default, so neither writer refuses.
    EXPECT_TRUE(both.run_finished({})) << "writers that do not override run_finished pass a run without failures";
}

}  // namespace
}  // namespace nk
