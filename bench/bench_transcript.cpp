// What recording a kiv run in its case's transcript costs, next to what the
// run itself costs. Every run_to_completion records, whether the transcript
// is ever shown or not, so this share is paid by every run of the suite.
//
// Each round makes a home of its own (so a transcript of its own, as a case
// does), outside the timed spans, and times: `kiv list` run by
// run_to_completion (the run, its recording included); the recording alone
// of that same invocation and its captured output (a RunRecord made and
// ended); the recording alone of a run that wrote 1 MiB to each stream,
// of which only the head and tail are kept; and the recording alone of what
// a listener case does beside its runs (a pause, a look at the listener, a
// wait for its end).
//
// Usage: bench_transcript [--iterations N]   (default 300, after 20 warm-up rounds)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sample_stats.h"
#include "fixtures/home.h"
#include "fixtures/invocation.h"
#include "fixtures/evidence/transcript.h"
#include "runner/case/failure.h"

namespace {

using nk::bench::Clock;
using nk::bench::ms_between;

int iterations_from(int argc, char** argv) {
    int iterations = 300;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::atoi(argv[i + 1]);
    }
    return iterations > 0 ? iterations : 300;
}

// Times `record` `repeat` times and gives the mean of one, in milliseconds.
template <class Record>
double mean_of(int repeat, Record record) {
    const auto start = Clock::now();
    for (int i = 0; i < repeat; ++i) record();
    return ms_between(start, Clock::now()) / repeat;
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = iterations_from(argc, argv);
    try {
        const std::string big(1 << 20, 'x');
        nk::CapturedOutput seen;

        std::vector<double> run, record, record_big, record_steps;
        for (int round = -20; round < iterations; ++round) {
            nk::Home home = nk::setup_home();
            nk::Invocation list = nk::kiv_command(home.path());
            list.add_arg("list");
            auto start = Clock::now();
            auto result = nk::run_to_completion(list);
            const double run_ms = ms_between(start, Clock::now());
            if (!result.ok()) throw std::runtime_error(result.error().description);
            seen = result.value();
            // One record is too quick for the clock; the mean of 100 is not.
            const double record_ms = mean_of(100, [&] {
                nk::RunRecord r(nk::started_run(list, false));
                r.ended(seen.status, nk::EndTime{Clock::now(), false}, seen.stdout_bytes, seen.stderr_bytes);
            });
            const double big_ms = mean_of(10, [&] {
                nk::RunRecord r(nk::started_run(list, false));
                r.ended(seen.status, nk::EndTime{Clock::now(), false}, big, big);
            });
            nk::RunRecord listener(nk::started_run(list, true));
            const double steps_ms = mean_of(100, [&] {
                nk::record_pause(std::chrono::milliseconds(500));
                listener.looked(false);
                const std::size_t wait = listener.waits(std::chrono::seconds(2), std::chrono::milliseconds(100));
                listener.waited(wait, true, Clock::now());
            });
            if (round >= 0) {
                run.push_back(run_ms);
                record.push_back(record_ms);
                record_big.push_back(big_ms);
                record_steps.push_back(steps_ms);
            }
        }
        const auto run_summary = nk::bench::summarize(run);
        const auto record_summary = nk::bench::summarize(record);
        const auto big_summary = nk::bench::summarize(record_big);
        nk::bench::print_count("transcript.iterations", iterations);
        nk::bench::print_summary_ms("transcript.run", run_summary);
        nk::bench::print_figure("transcript.record.median_us", record_summary.median * 1000);
        nk::bench::print_figure("transcript.record_1mib.median_us", big_summary.median * 1000);
        nk::bench::print_figure("transcript.case_steps.median_us", nk::bench::summarize(record_steps).median * 1000);
        nk::bench::print_figure("transcript.share_percent", 100 * record_summary.median / run_summary.median);
        nk::bench::print_figure("transcript.share_1mib_percent", 100 * big_summary.median / run_summary.median);
    } catch (const nk::CaseFailure& failure) {
        std::fprintf(stderr, "bench_transcript: %s\n", failure.message.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_transcript: %s\n", error.what());
        return 1;
    }
    return 0;
}
