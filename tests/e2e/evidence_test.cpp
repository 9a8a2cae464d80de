// What a failing case leaves for its kiv's author, run as a user does against
// the kiv double with short bounds: the transcript at the end of the record
// (only when NATIVE_KIV_TRANSCRIPT asks for it, in every report format), with
// what the listener cases did and when their listener really ended, and the
// failing check in words; with NATIVE_KIV_KEEP the case's home, transcript
// and replay script, whose replay ends each command as the suite saw it end,
// makes the listener cases' pauses and looks, shows their fault against the
// faulty kiv and not against the reference, and survives a kiv that signals
// its group; kept safely against links planted where they go, homes hard to
// move or copy, an interrupt, a daemon writing into the home and a second
// run keeping at the same time. Without either variable the report stays
// byte for byte as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/process/platform.h"
#include "tests/support/approved.h"
#include "tests/support/suite_run.h"

namespace nk {
namespace {

namespace fs = std::filesystem;
using nk::test::EndLeftovers;
using nk::test::EnvChanges;
using nk::test::failure_message;
using nk::test::leftover_processes;
using nk::test::mask_times;
using nk::test::PrivateTmp;
using nk::test::read_file;
using nk::test::run_suite;
using nk::test::unique_marker;

struct Fault {
    const char* case_name;
    const char* fault;
    // How the transcript says the failing kiv ended.
    const char* ending;
};

[[maybe_unused]] void PrintTo(const Fault& row, std::ostream* os) { *os << row.case_name << " / " << row.fault; }

template <class Row>
std::string fault_name_of(const ::testing::TestParamInfo<Row>& info) {
    return std::string(info.param.case_name) + "__" + info.param.fault;
}

std::string fault_name(const ::testing::TestParamInfo<Fault>& info) { return fault_name_of(info); }

// One run of one case against the double with `fault`, in a private TMPDIR.
CapturedOutput run_case(const PrivateTmp& tmp, const Fault& row, EnvChanges env,
                        std::vector<std::string> extra_args = {}, const std::string& marker = {}) {
    env["KIV_FAULT"] = row.fault;
    env["TMPDIR"] = tmp.path().string();
    env["KIV_SESSION_ID"] = std::nullopt;
    std::vector<std::string> args = {"--exact", row.case_name};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return run_suite(NATIVE_KIV_HOSTILE, args, env, marker);
}

// The captured text of the one failed case in a pretty report: its block
// between "---- NAME stdout ----\n" and the line feed that closes it.
std::string captured_of(const std::string& report, const std::string& case_name) {
    const std::string head = "---- " + case_name + " stdout ----\n";
    const std::size_t start = report.find(head);
    const std::size_t end = report.find("\n\nfailures:\n", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    return report.substr(start + head.size(), end - start - head.size());
}

std::string transcript_head(const std::string& case_name) { return "\ntranscript of " + case_name + ": "; }

class TranscriptRoute : public ::testing::TestWithParam<Fault> {};

TEST_P(TranscriptRoute, EndsTheRecordOnlyWhenAsked) {
    const Fault& row = GetParam();
    PrivateTmp tmp;
    const CapturedOutput plain = run_case(tmp, row, {});
    const CapturedOutput shown = run_case(tmp, row, {{"NATIVE_KIV_TRANSCRIPT", "1"}});
    ASSERT_EQ(plain.exit_code(), 101) << plain.stdout_bytes << plain.stderr_bytes;
    ASSERT_EQ(shown.exit_code(), 101) << shown.stdout_bytes << shown.stderr_bytes;

    EXPECT_EQ(plain.stdout_bytes.find("transcript of"), std::string::npos) << plain.stdout_bytes;
    const std::string message = failure_message(plain.stdout_bytes, row.case_name);
    ASSERT_FALSE(message.empty()) << plain.stdout_bytes;
    EXPECT_EQ(failure_message(shown.stdout_bytes, row.case_name), message);

    // The record, then the transcript: everything after the message up to
    // the end of the case's text.
    const std::string captured = captured_of(shown.stdout_bytes, row.case_name);
    const std::size_t at_message = captured.find(message);
    const std::size_t at_transcript = captured.find(transcript_head(row.case_name));
    ASSERT_NE(at_message, std::string::npos) << captured;
    ASSERT_NE(at_transcript, std::string::npos) << captured;
    EXPECT_GT(at_transcript, at_message);
    const std::string transcript = captured.substr(at_transcript);
    EXPECT_NE(transcript.find(std::string(": ") + row.ending + "\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("  environment: HOME="), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("\n  stderr: \""), std::string::npos) << transcript;
    EXPECT_FALSE(tmp.holds_a_home());
}

INSTANTIATE_TEST_SUITE_P(
    DoubleFaults, TranscriptRoute,
    ::testing::Values(Fault{"native_deliver", "deliver_exit_1", "exit status 1"},
                      Fault{"native_deliver", "deliver_crashes", "signal SIGSEGV"},
                      Fault{"native_list_empty", "hang_list", "ended by the suite after 3 s"},
                      Fault{"native_poll_and_deliver", "poll_never_exits", "ended by the suite after 3 s"}),
    fault_name);

struct FormatRow {
    const char* name;
    std::vector<std::string> args;
    // The start of the transcript as the format writes the captured text.
    const char* transcript_start;
};

[[maybe_unused]] void PrintTo(const FormatRow& row, std::ostream* os) { *os << row.name; }

class TranscriptFormats : public ::testing::TestWithParam<FormatRow> {};

TEST_P(TranscriptFormats, ShowWhereTheRecordShows) {
    const FormatRow& row = GetParam();
    PrivateTmp tmp;
    const Fault fault{"native_deliver", "deliver_exit_1", "exit status 1"};
    const CapturedOutput out =
        run_case(tmp, fault, {{"NATIVE_KIV_TRANSCRIPT", "yes"}, {"NATIVE_KIV_UNSTABLE", "1"}}, row.args);
    EXPECT_EQ(out.exit_code(), 101) << out.stderr_bytes;
    EXPECT_NE(out.stdout_bytes.find(row.transcript_start), std::string::npos) << out.stdout_bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, TranscriptFormats,
    ::testing::Values(
        FormatRow{"pretty", {}, "\n\ntranscript of native_deliver: "},
        FormatRow{"terse", {"--format", "terse"}, "\n\ntranscript of native_deliver: "},
        FormatRow{"json", {"-Z", "unstable-options", "--format", "json"}, "\\n\\ntranscript of native_deliver: "},
        FormatRow{"junit",
                  {"-Z", "unstable-options", "--format", "junit"},
                  "<![CDATA[transcript of native_deliver: the kiv processes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the variable, or with it 0, a failing run's report is what it
// always was, byte for byte (with its record's source position masked, as
// the lines of the cases move).
TEST(TranscriptOff, FailingRunIsByteForByteTheApprovedReport) {
    const Fault fault{"native_deliver", "deliver_exit_1", "exit status 1"};
    for (const EnvChanges& env : {EnvChanges{}, EnvChanges{{"NATIVE_KIV_TRANSCRIPT", "0"}}}) {
        PrivateTmp tmp;
        const CapturedOutput out = run_case(tmp, fault, env, {"--test-threads", "1"});
        EXPECT_EQ(out.exit_code(), 101);
        std::string report = mask_times(out.stdout_bytes);
        const std::size_t at = report.find(" failed at ");
        const std::size_t end = report.find(":\n", at);
        ASSERT_NE(end, std::string::npos) << report;
        report.replace(at, end - at, " failed at P");
        nk::test::expect_approved("double_deliver_exit_1.txt", report);
    }
}

// The one-shot commands of a transcript or of a replay's output, each with
// how it ended: ("deliver recvr senderid", "exit status 1").
using Endings = std::vector<std::pair<std::string, std::string>>;

Endings transcript_endings(const std::string& transcript) {
    Endings endings;
    std::istringstream in(transcript);
    std::string command;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("$ ", 0) == 0) {
            // "$ PROGRAM ARGS", listeners ending in " &" left out.
            const bool listener = line.size() >= 2 && line.substr(line.size() - 2) == " &";
            const std::size_t args = line.find(' ', 2);
            command = listener || args == std::string::npos ? "" : line.substr(args + 1);
        } else if (!command.empty() && line.rfind("  ended: ", 0) == 0) {
            endings.emplace_back(command, line.substr(9));
            command.clear();
        }
    }
    return endings;
}

Endings replay_endings(const std::string& output) {
    Endings endings;
    std::istringstream in(output);
    std::string command;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("$ kiv ", 0) == 0) {
            const bool listener = line.substr(line.size() - 2) == " &";
            command = listener ? "" : line.substr(6);
        } else if (!command.empty() && line.rfind("  ended: ", 0) == 0) {
            // The replay ends a command after the suite's bound, as the
            // suite did, and says who ended it.
            std::string ending = line.substr(9);
            const std::string by_replay = "ended by the replay";
            if (ending.rfind(by_replay, 0) == 0) ending.replace(0, by_replay.size(), "ended by the suite");
            endings.emplace_back(command, ending);
            command.clear();
        }
    }
    return endings;
}

class KeptCase : public ::testing::TestWithParam<Fault> {};

TEST_P(KeptCase, HoldsHomeTranscriptAndAReplayThatEndsTheSame) {
    const Fault& row = GetParam();
    PrivateTmp tmp;
    PrivateTmp keep;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    const CapturedOutput out = run_case(tmp, row, {{"NATIVE_KIV_KEEP", keep.path().string()}}, {}, marker);
    ASSERT_EQ(out.exit_code(), 101) << out.stdout_bytes << out.stderr_bytes;
    // Only the keep line is added, and no transcript without its variable.
    const fs::path folder = keep.path() / row.case_name;
    const std::string captured = captured_of(out.stdout_bytes, row.case_name);
    const std::string line = "note: the home, transcript.txt and replay.sh of this case are kept in " +
                             folder.string() + "\n";
    ASSERT_GE(captured.size(), line.size()) << out.stdout_bytes;
    EXPECT_EQ(captured.substr(captured.size() - line.size()), line) << captured;
    EXPECT_EQ(captured.find("transcript of"), std::string::npos) << captured;

    // The home was moved, not copied and removed.
    EXPECT_FALSE(tmp.holds_a_home());
    EXPECT_EQ(read_file(folder / "home/.claude/LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
    const std::string transcript = read_file(folder / "transcript.txt");
    EXPECT_EQ(transcript.rfind(transcript_head(row.case_name).substr(1), 0), 0u) << transcript;
    const Endings recorded = transcript_endings(transcript);
    ASSERT_FALSE(recorded.empty()) << transcript;
    EXPECT_NE(recorded.back().second.find(row.ending), std::string::npos) << transcript;

    // The replay, against the same double: every command ends as it did,
    // the failing one last.
    const CapturedOutput replay = run_suite(
        "/bin/sh", {(folder / "replay.sh").string()},
        {{"KIV_FAULT", row.fault}, {"TMPDIR", tmp.path().string()}, {"KIV_SESSION_ID", std::nullopt}}, marker);
    EXPECT_EQ(replay.exit_code(), 0) << replay.stdout_bytes << replay.stderr_bytes;
    EXPECT_EQ(replay_endings(replay.stdout_bytes), recorded) << replay.stdout_bytes << "\n" << transcript;
    EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    DoubleFaults, KeptCase,
    ::testing::Values(Fault{"native_deliver", "deliver_exit_1", "exit status 1"},
                      Fault{"native_deliver", "deliver_crashes", "signal SIGSEGV"},
                      Fault{"native_list_empty", "hang_list", "ended by the suite after 3 s"},
                      // Hand-made perches: the replay must lay them out too.
                      Fault{"native_session_resume_skip_worker", "resume_include_worker", "exit status 0"},
                      // A listener beside the commands, ended with the case.
                      Fault{"native_poll_and_deliver", "deliver_token_stdout", "exit status 0"}),
    fault_name);

// A home on another file system than the keep folder cannot be renamed into
// it: it is copied, and the original removed.
TEST(KeptCaseAcrossFileSystems, IsCopiedAndTheOriginalRemoved) {
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    PrivateTmp keep;
    struct stat shm_stat {}, keep_stat {};
    if (::stat(shm.c_str(), &shm_stat) != 0 || ::stat(keep.path().c_str(), &keep_stat) != 0 ||
        shm_stat.st_dev == keep_stat.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    std::string pattern = (shm / "nk-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path homes = pattern;
    const Fault row{"native_deliver", "deliver_exit_1", "exit status 1"};
    const CapturedOutput out = run_suite(NATIVE_KIV_HOSTILE, {"--exact", row.case_name},
                                         {{"KIV_FAULT", row.fault},
                                          {"TMPDIR", homes.string()},
                                          {"NATIVE_KIV_KEEP", keep.path().string()}});
    EXPECT_EQ(out.exit_code(), 101) << out.stdout_bytes << out.stderr_bytes;
    const fs::path folder = keep.path() / row.case_name;
    EXPECT_NE(out.stdout_bytes.find("are kept in " + folder.string() + "\n"), std::string::npos) << out.stdout_bytes;
    EXPECT_EQ(read_file(folder / "home/.claude/LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
    EXPECT_TRUE(fs::exists(folder / "home/.yzk", ec));
    EXPECT_TRUE(fs::is_empty(homes, ec)) << "the original home is left in " << homes;
    fs::remove_all(homes, ec);
}

struct UnusableKeep {
    const char* name;
    std::string dir;
    const char* error_start;
};

[[maybe_unused]] void PrintTo(const UnusableKeep& row, std::ostream* os) { *os << row.name; }

class KeepRefused : public ::testing::TestWithParam<UnusableKeep> {};

TEST_P(KeepRefused, BeforeAnyCaseRuns) {
    const UnusableKeep& row = GetParam();
    PrivateTmp tmp;
    nk::test::write_file(tmp.path() / "a_file", "");
    std::string dir = row.dir;
    if (dir.rfind("TMP/", 0) == 0) dir = (tmp.path() / dir.substr(4)).string();
    const CapturedOutput out = run_suite(NATIVE_KIV_HOSTILE, {}, {{"NATIVE_KIV_KEEP", dir}});
    EXPECT_EQ(out.exit_code(), 101);
    EXPECT_EQ(out.stdout_bytes, "");
    const std::string start = std::string("error: ") + row.error_start + " the folder " + dir +
                              " named by NATIVE_KIV_KEEP: ";
    EXPECT_EQ(out.stderr_bytes.rfind(start, 0), 0u) << out.stderr_bytes;
    EXPECT_EQ(out.stderr_bytes.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Dirs, KeepRefused,
                         ::testing::Values(UnusableKeep{"a_file", "TMP/a_file", "cannot make"},
                                           UnusableKeep{"below_a_file", "TMP/a_file/keep", "cannot make"},
                                           UnusableKeep{"not_writable", "/proc", "cannot write into"}),
                         [](const auto& info) { return std::string(info.param.name); });


// ---- The listener cases, in the transcript --------------------------------

// A line of the transcript that says what the case did or what happened,
// at its time: "0.503 s: paused 1500 ms".
struct TimedLine {
    std::string time;  // as written, "0.503"
    double seconds;
    std::string text;  // after "s: "
};

std::vector<TimedLine> timed_lines(const std::string& transcript) {
    std::vector<TimedLine> lines;
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);) {
        const std::size_t end = line.find(" s: ");
        if (end == 0 || end == std::string::npos) continue;
        const std::string time = line.substr(0, end);
        if (time.find_first_not_of("0123456789.") != std::string::npos) continue;
        lines.push_back({time, std::stod(time), line.substr(end + 4)});
    }
    return lines;
}

struct ListenerRow {
    const char* case_name;
    const char* fault;
    // The case's own steps, in order: how their lines start after the time.
    std::vector<std::string> steps;
    // How the line that says what the failing check looked for goes on.
    std::string failed_check;
    // The step that found the listener ended by itself, when one did.
    const char* found_ended_by;
};

[[maybe_unused]] void PrintTo(const ListenerRow& row, std::ostream* os) { *os << row.case_name << " / " << row.fault; }

class ListenerTranscript : public ::testing::TestWithParam<ListenerRow> {};

TEST_P(ListenerTranscript, SaysWhatTheCaseDidWhenTheListenerEndedAndWhatTheCheckLookedFor) {
    const ListenerRow& row = GetParam();
    PrivateTmp tmp;
    const CapturedOutput out = run_case(tmp, Fault{row.case_name, row.fault, ""}, {{"NATIVE_KIV_TRANSCRIPT", "1"}});
    ASSERT_EQ(out.exit_code(), 101) << out.stdout_bytes << out.stderr_bytes;
    const std::string captured = captured_of(out.stdout_bytes, row.case_name);
    const std::size_t start = captured.find(transcript_head(row.case_name));
    ASSERT_NE(start, std::string::npos) << out.stdout_bytes;
    const std::string transcript = captured.substr(start);

    const std::vector<TimedLine> lines = timed_lines(transcript);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].seconds, lines[i].seconds) << transcript;
    std::size_t next = 0;
    for (const std::string& step : row.steps) {
        while (next < lines.size() && lines[next].text.rfind(step, 0) != 0) ++next;
        ASSERT_LT(next, lines.size()) << "missing, in order: " << step << "\n" << transcript;
        ++next;
    }
    EXPECT_NE(transcript.find("\nthe failing check: " + row.failed_check), std::string::npos) << transcript;

    if (!row.found_ended_by) return;
    auto line_of = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const TimedLine& line) { return line.text.rfind(text, 0) == 0; });
    };
    const auto found = line_of(row.found_ended_by);
    ASSERT_NE(found, lines.end()) << transcript;
    const auto ended = line_of("the listener of step ");
    // Where the suite waits on a process's exit event (Linux), or looks in
    // short steps while it waits, the end is known as it happened; a single
    // look at a listener without exit events can only find it ended.
    const bool single_look = found->text.rfind("looked at", 0) == 0;
    // Without exit events a wait knows the end as it happened only when its
    // last look found the listener running a moment before; on a busy
    // machine that moment may be longer, and the wait then says it found
    // the end.
    const bool known_as_it_happened = ended != lines.end();
    if (platform::tracks_descendants() || (!single_look && known_as_it_happened)) {
        // The end itself, not the moment a look found it.
        ASSERT_NE(ended, lines.end()) << transcript;
        EXPECT_NE(ended->text.find(" ended by itself: exit status "), std::string::npos) << transcript;
        EXPECT_NE(found->text.find("at " + ended->time + " s"), std::string::npos) << transcript;
        if (single_look) {
            EXPECT_LT(ended->seconds, found->seconds) << transcript;
        }
    } else {
        // Only the look can tell, and the transcript says so.
        EXPECT_EQ(ended, lines.end()) << transcript;
        EXPECT_NE(found->text.find("found"), std::string::npos) << transcript;
    }
}

INSTANTIATE_TEST_SUITE_P(
    DoubleFaults, ListenerTranscript,
    ::testing::Values(
        ListenerRow{"deferred_send_does_not_wake_idle_poll",
                    "poll_deferred_wakes",
                    {"paused 500 ms", "paused 1500 ms", "looked at the listener of step 1, "},
                    "the listener of step 1 should still be running at the look at ",
                    "looked at the listener of step 1"},
        ListenerRow{"deferred_send_does_not_wake_idle_poll",
                    "poll_exit_early",
                    {"paused 500 ms", "paused 1500 ms", "looked at the listener of step 1, "},
                    "the listener of step 1 should still be running at the look at ",
                    "looked at the listener of step 1"},
        ListenerRow{"deferred_send_does_not_wake_idle_poll",
                    "poll_never_wakes",
                    {"paused 500 ms", "paused 1500 ms", "looked at the listener of step 1, ",
                     "waited up to 2 s for the listener of step 1 to end, looking every 100 ms: it was still running "
                     "at the last look, at ",
                     "ended the listener of step 1 by force"},
                    "the listener of step 1 should end within 2 s\n",
                    nullptr},
        ListenerRow{"deferred_send_does_not_wake_idle_poll",
                    "poll_to_stderr",
                    {"paused 500 ms", "paused 1500 ms", "looked at the listener of step 1, ",
                     "waited up to 2 s for the listener of step 1 to end, looking every 100 ms: it "},
                    "stdout of step 1 as the watcher had seen it at ",
                    "waited up to 2 s for the listener of step 1"},
        ListenerRow{"native_poll_and_deliver",
                    "poll_to_stderr",
                    {"paused 500 ms", "waited up to 3 s for the listener of step 1 to end, reading its output: it "},
                    "stdout of step 1 should contain \"hello via tcp\"\n",
                    "waited up to 3 s for the listener of step 1"},
        ListenerRow{"native_poll_and_deliver",
                    "poll_never_exits",
                    {"paused 500 ms",
                     "waited up to 3 s for the listener of step 1 to end, reading its output: it had not ended"},
                    "the listener of step 1 should end within 3 s\n",
                    nullptr},
        ListenerRow{"native_spool_fallback",
                    "poll_to_stderr",
                    {"waited up to 3 s for the listener of step 3 to end, reading its output: it "},
                    "stdout of step 3 should contain \"spooled message\" or \"__REPLY_TO__:sender2\"\n",
                    "waited up to 3 s for the listener of step 3"},
        // The record's text is fixed and does not say what was looked for.
        ListenerRow{"native_reply_without_my_id_resolution_error",
                    "resolve_lowercase",
                    {},
                    "stderr of step 1 should contain \"Could not determine your perch\"\n",
                    nullptr}),
    fault_name_of<ListenerRow>);

// ---- The listener cases, replayed ---------------------------------------

struct ReplayRow {
    const char* case_name;
    const char* fault;
    const char* shell;
    // What the replay shows against the faulty kiv and not against the
    // reference, and the other way round.
    std::vector<std::string> faulty_shows;
    std::vector<std::string> reference_shows;
};

[[maybe_unused]] void PrintTo(const ReplayRow& row, std::ostream* os) {
    *os << row.case_name << " / " << row.fault << " / " << row.shell;
}

class ListenerReplay : public ::testing::TestWithParam<ReplayRow> {};

TEST_P(ListenerReplay, ShowsTheFaultAgainstTheFaultyKivAndNotAgainstTheReference) {
    const ReplayRow& row = GetParam();
    PrivateTmp tmp;
    PrivateTmp keep;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    const CapturedOutput out =
        run_case(tmp, Fault{row.case_name, row.fault, ""}, {{"NATIVE_KIV_KEEP", keep.path().string()}}, {}, marker);
    ASSERT_EQ(out.exit_code(), 101) << out.stdout_bytes << out.stderr_bytes;
    const std::string script = (keep.path() / row.case_name / "replay.sh").string();
    auto replay = [&](EnvChanges env) {
        env["TMPDIR"] = tmp.path().string();
        env["KIV_SESSION_ID"] = std::nullopt;
        return run_suite(row.shell, {script}, env, marker);
    };
    const CapturedOutput faulty = replay({{"KIV_FAULT", row.fault}});
    const CapturedOutput reference = replay({{"KIV", NK_REFERENCE_KIV}, {"KIV_FAULT", std::nullopt}});
    EXPECT_EQ(faulty.exit_code(), 0) << faulty.stdout_bytes << faulty.stderr_bytes;
    EXPECT_EQ(reference.exit_code(), 0) << reference.stdout_bytes << reference.stderr_bytes;
    const std::string both = "--- against the faulty kiv:\n" + faulty.stdout_bytes +
                             "--- against the reference:\n" + reference.stdout_bytes;
    for (const std::string& shown : row.faulty_shows) {
        EXPECT_NE(faulty.stdout_bytes.find(shown), std::string::npos) << shown << "\n" << both;
        EXPECT_EQ(reference.stdout_bytes.find(shown), std::string::npos) << shown << "\n" << both;
    }
    for (const std::string& shown : row.reference_shows) {
        EXPECT_NE(reference.stdout_bytes.find(shown), std::string::npos) << shown << "\n" << both;
        EXPECT_EQ(faulty.stdout_bytes.find(shown), std::string::npos) << shown << "\n" << both;
    }
    // Each says where the case failed and what its check looked for.
    for (const CapturedOutput* run : {&faulty, &reference}) {
        EXPECT_NE(run->stdout_bytes.find("\nthe check that failed here in the case: "), std::string::npos) << both;
    }
    EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    DoubleFaults, ListenerReplay,
    ::testing::Values(
        ReplayRow{"deferred_send_does_not_wake_idle_poll",
                  "poll_deferred_wakes",
                  "/bin/sh",
                  {"): ended by itself at "},
                  {"): still running\n",
                   // A listener that exits 0 on the replay's signal is not
                   // one that ended by itself.
                   "the case ended here: the listener of step 1 ended by the replay at "}},
        ReplayRow{"deferred_send_does_not_wake_idle_poll",
                  "poll_exit_early",
                  "/bin/bash",
                  {"): ended by itself at "},
                  {"): still running\n"}},
        ReplayRow{"deferred_send_does_not_wake_idle_poll",
                  "poll_never_wakes",
                  "/bin/sh",
                  {"for the listener of step 1 to end: still running\n",
                   "the case ended it by force here: the listener of step 1 ended by the replay at "},
                  {"for the listener of step 1 to end: ended by itself at "}},
        ReplayRow{"deferred_send_does_not_wake_idle_poll",
                  "poll_to_stderr",
                  "/bin/bash",
                  {"  stdout:\n  stderr:\n"},
                  {"REAL_MESSAGE\n__REPLY_TO__:notifier\n  stderr:\n"}},
        ReplayRow{"native_poll_and_deliver",
                  "poll_never_exits",
                  "/bin/sh",
                  {"for the listener of step 1 to end: ended by the replay at "},
                  {"for the listener of step 1 to end: ended by itself at "}},
        ReplayRow{"native_spool_fallback",
                  "poll_to_stderr",
                  "/bin/sh",
                  {"  stdout:\n  stderr:\n"},
                  {"  stdout:\nspooled message\n"}}),
    [](const ::testing::TestParamInfo<ReplayRow>& info) {
        return std::string(info.param.case_name) + "__" + info.param.fault + "__" +
               fs::path(info.param.shell).filename().string();
    });

// ---- Each step of a replay in a process group of its own -----------------

struct GroupRow {
    const char* name;
    const char* case_name;
    const char* fault;
    const char* shell;
    EnvChanges env;
    // What the replay's output holds.
    std::vector<std::string> shows;
};

[[maybe_unused]] void PrintTo(const GroupRow& row, std::ostream* os) { *os << row.name; }

class ReplayGroups : public ::testing::TestWithParam<GroupRow> {};

// A kiv that signals its process group ends only itself, and what a step
// left running ends with the replay: the replay goes on to its end, and
// nothing it started outlives it.
TEST_P(ReplayGroups, AKivCannotEndTheReplayAndNothingOutlivesIt) {
    const GroupRow& row = GetParam();
    PrivateTmp tmp;
    PrivateTmp keep;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    const CapturedOutput out =
        run_case(tmp, Fault{row.case_name, row.fault, ""}, {{"NATIVE_KIV_KEEP", keep.path().string()}}, {}, marker);
    ASSERT_EQ(out.exit_code(), 101) << out.stdout_bytes << out.stderr_bytes;
    EnvChanges env = row.env;
    env["KIV_FAULT"] = row.fault;
    env["TMPDIR"] = tmp.path().string();
    const CapturedOutput replay =
        run_suite(row.shell, {(keep.path() / row.case_name / "replay.sh").string()}, env, marker);
    EXPECT_EQ(replay.exit_code(), 0) << replay.stdout_bytes << replay.stderr_bytes;
    for (const std::string& shown : row.shows) {
        EXPECT_NE(replay.stdout_bytes.find(shown), std::string::npos) << shown << "\n" << replay.stdout_bytes;
    }
    EXPECT_NE(replay.stdout_bytes.find("\nthe replay's home is "), std::string::npos) << replay.stdout_bytes;
    EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Kivs, ReplayGroups,
    ::testing::Values(GroupRow{"kill_0_in_sh", "native_setup", "kills_its_group", "/bin/sh", {},
                               {"$ kiv setup testid\n  ended: signal SIGTERM\n"}},
                      GroupRow{"kill_0_in_bash", "native_setup", "kills_its_group", "/bin/bash", {},
                               {"$ kiv setup testid\n  ended: signal SIGTERM\n"}},
                      // bound from the environment ends the step with the
                      // process it left in its group.
                      GroupRow{"bound_from_the_environment", "native_list_empty", "list_hangs_with_a_child",
                               "/bin/sh", {{"bound", "1"}},
                               {"$ kiv list\n  ended: ended by the replay after 1 s\n"}}),
    [](const ::testing::TestParamInfo<GroupRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nk

namespace nk {
namespace {

namespace fs = std::filesystem;
using nk::test::EndLeftovers;
using nk::test::EnvChanges;
using nk::test::leftover_processes;
using nk::test::PrivateTmp;
using nk::test::read_file;
using nk::test::run_suite;
using nk::test::unique_marker;
using Clock = std::chrono::steady_clock;

// The folder a failing case's record says its evidence is kept in.
fs::path kept_folder_in(const std::string& report) {
    const std::string said = " are kept in ";
    const std::size_t at = report.find(said);
    if (at == std::string::npos) return {};
    const std::size_t start = at + said.size();
    return report.substr(start, report.find_first_of(";\n", start) - start);
}

// A fresh directory on another file system than the private temporary
// directories (/dev/shm), removed with the test; empty where there is none.
class OtherFileSystem {
public:
    OtherFileSystem() {
        const PrivateTmp probe;
        struct stat shm {}, tmp {};
        if (::stat("/dev/shm", &shm) != 0 || ::stat(probe.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
            return;
        std::string pattern = "/dev/shm/nk-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~OtherFileSystem() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// How a second user runs a command: setpriv as nobody, where the test runs
// as root and setpriv is there.
std::optional<std::vector<std::string>> as_nobody() {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) return std::nullopt;
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// A private temporary directory every user may write into, as /tmp.
class SharedTmp : public PrivateTmp {
public:
    SharedTmp() { ::chmod(path().c_str(), 01777); }
};

// A second user may be needed to plant what the rows plant; a second file
// system to copy the home.
struct PlantRow {
    const char* name;
    bool across_file_systems;
    bool second_user;
};

[[maybe_unused]] void PrintTo(const PlantRow& row, std::ostream* os) { *os << row.name; }

class LinksPlanted : public ::testing::TestWithParam<PlantRow> {};

// Links are planted where the case's evidence goes (transcript.txt,
// replay.sh, home and home_left_out.txt pointing into another folder):
// before the suite names the case's folder, by the case's own kiv or by
// another user of a shared keep folder, and, where a daemon the kiv left
// makes the home follow at the end of the run, after it too, by the kiv of a
// later case. Each round plants at the same moments: the suite writes
// nothing through the links, the folder its record names holds the
// evidence, and the home is never lost: where the name home is taken, it is
// home-2, and home_left_out-2.txt and the run's warning say so.
TEST_P(LinksPlanted, NothingIsWrittenThroughThem) {
    const PlantRow& row = GetParam();
    const auto nobody = as_nobody();
    if (row.second_user && !nobody) GTEST_SKIP() << "a second user needs root and setpriv";
    const OtherFileSystem other;
    if (row.across_file_systems && other.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
    const SharedTmp keep;
    const SharedTmp target;
    const PrivateTmp tmp;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    // Where daemons are found, the kiv's daemon makes the home follow at the
    // end of the run, after the later case planted in the named folder.
    const bool home_follows = !row.second_user && platform::tracks_descendants();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (row.second_user) {
            test::ProcessRequest request;
            request.argv = *nobody;
            request.argv.insert(request.argv.end(),
                                {KIV_DOUBLE, "--plant-links", keep.path().string(), target.path().string()});
            test::Process planter(request);
            EXPECT_EQ(planter.finish(Clock::now() + std::chrono::seconds(60)).exit_code, 0);
        }
        const CapturedOutput out = run_suite(
            NATIVE_KIV_HOSTILE,
            row.second_user ? std::vector<std::string>{"--exact", "native_deliver"}
                            : std::vector<std::string>{"--exact", "native_deliver", "native_list_empty",
                                                       "--test-threads", "1"},
            {{"KIV_FAULT",
              row.second_user ? "deliver_exit_1" : "deliver_plants_links,list_plants_links,deliver_exit_1"},
             {"KIV_FAULT_TARGET", target.path().string()},
             {"NATIVE_KIV_KEEP", keep.path().string()},
             {"TMPDIR", row.across_file_systems ? other.path().string() : tmp.path().string()}},
            marker);
        EXPECT_EQ(out.exit_code(), 101) << out.stdout_bytes << out.stderr_bytes;
        EXPECT_TRUE(fs::is_empty(target.path())) << "written through a planted link";
        // native_deliver is the planter's. The folder of an earlier round
        // is replaced where nothing was planted in it; one with links in it
        // is no finished run's, and stays.
        const fs::path folder = keep.path() / ("native_deliver-" + std::to_string(row.second_user ? 2 : round + 2));
        ASSERT_EQ(kept_folder_in(out.stdout_bytes), folder) << out.stdout_bytes;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "transcript.txt")));
        EXPECT_EQ(read_file(folder / "transcript.txt").rfind("transcript of native_deliver: ", 0), 0u);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "replay.sh")));
        const fs::path home = folder / (home_follows ? "home-2" : "home");
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(home))) << out.stdout_bytes << out.stderr_bytes;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home / ".yzk" / "kivyard" / "recvr" / "ready")));
        if (home_follows) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "home")));
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "home_left_out.txt")));
            EXPECT_EQ(read_file(folder / "home_left_out-2.txt"),
                      "the home is in home-2/: the name home was taken by something this run did not make\n");
            EXPECT_NE(out.stderr_bytes.find("warning: the home of native_deliver is kept in " + home.string() +
                                            ": something this run did not make took " + (folder / "home").string() +
                                            "\n"),
                      std::string::npos)
                << out.stderr_bytes;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Planters, LinksPlanted,
                         ::testing::Values(PlantRow{"kivs_daemon", false, false},
                                           PlantRow{"kivs_daemon_across_file_systems", true, false},
                                           PlantRow{"second_user", false, true},
                                           PlantRow{"second_user_across_file_systems", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct HardHomeRow {
    const char* name;
    EnvChanges env;
    bool second_user;
    bool across_file_systems;
    // The record's line, with FOLDER for the folder.
    const char* note;
    // What home_left_out.txt holds, line by line, in any order; empty:
    // there is no such file.
    std::vector<std::string> left_out;
    // The mode the kept home has.
    mode_t home_mode;
};

[[maybe_unused]] void PrintTo(const HardHomeRow& row, std::ostream* os) { *os << row.name; }

class HardHome : public ::testing::TestWithParam<HardHomeRow> {};

const char* const kWhole = "note: the home, transcript.txt and replay.sh of this case are kept in FOLDER\n";
const char* const kInPart =
    "note: the home (in part: home_left_out.txt says what was left out), transcript.txt and replay.sh of this "
    "case are kept in FOLDER\n";

// A home with what is hard to move or copy: transcript.txt and replay.sh are
// there whatever becomes of it, the record says exactly what was kept, and
// home_left_out.txt names what was not; nothing is left in TMPDIR.
TEST_P(HardHome, IsKeptAsFarAsItCanBeAndTheRecordSaysHowFar) {
    const HardHomeRow& row = GetParam();
    const auto nobody = as_nobody();
    if (row.second_user && !nobody) GTEST_SKIP() << "a second user needs root and setpriv";
    const OtherFileSystem other;
    if (row.across_file_systems && other.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
    const SharedTmp keep;
    const SharedTmp tmp;
    const fs::path homes = row.across_file_systems ? other.path() : tmp.path();
    ::chmod(homes.c_str(), 01777);
    EnvChanges env = row.env;
    env["TMPDIR"] = homes.string();
    env["NATIVE_KIV_KEEP"] = keep.path().string();
    std::string program = NATIVE_KIV_HOSTILE;
    std::vector<std::string> args = {"--exact", "native_deliver"};
    if (row.second_user) {
        args.insert(args.begin(), program);
        args.insert(args.begin(), nobody->begin() + 1, nobody->end());
        program = nobody->front();
    }
    const CapturedOutput out = run_suite(program, args, env);
    EXPECT_EQ(out.exit_code(), 101) << out.stdout_bytes << out.stderr_bytes;
    const fs::path folder = keep.path() / "native_deliver";
    std::string note = row.note;
    note.replace(note.find("FOLDER"), 6, folder.string());
    EXPECT_NE(out.stdout_bytes.find(note), std::string::npos) << out.stdout_bytes;
    EXPECT_EQ(read_file(folder / "transcript.txt").rfind("transcript of native_deliver: ", 0), 0u);
    EXPECT_EQ(mode_of(folder / "replay.sh"), 0755u);
    EXPECT_EQ(mode_of(folder / "home"), row.home_mode);
    std::vector<std::string> lines;
    std::istringstream said(read_file(folder / "home_left_out.txt"));
    for (std::string line; std::getline(said, line);) {
        if (line != "What of this case's home is not in home/:") lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = row.left_out;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(test::PrivateTmp::holds_a_home_in(homes)) << out.stderr_bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Homes, HardHome,
    ::testing::Values(
        // Files with holes stay so (50 GiB of them in a 1 GiB keep folder
        // would not fit); more data than a copy keeps is named.
        HardHomeRow{"big_files_across_file_systems",
                    {{"KIV_FAULT", "deliver_leaves_big_files,deliver_exit_1"},
                     {"KIV_FAULT_DENSE_BYTES", std::to_string(70 << 20)}},
                    false,
                    true,
                    kInPart,
                    {"\".yzk/dense\": 73400320 bytes of data, more than the copy has room for"},
                    0700},
        HardHomeRow{"special_files_across_file_systems",
                    {{"KIV_FAULT", "deliver_leaves_special_files,deliver_exit_1"}},
                    false,
                    true,
                    kInPart,
                    {"\".yzk/fifo\": a FIFO, not copied", "\".yzk/socket\": a socket, not copied"},
                    0700},
        // A home its owner may not write, and folders without any
        // permission in it, as a user whom permissions bind.
        HardHomeRow{"closed_home_second_user",
                    {{"KIV_FAULT", "deliver_leaves_special_files,deliver_exit_1"}, {"KIV_FAULT_HOME_MODE", "000"}},
                    true,
                    false,
                    kWhole,
                    {},
                    0},
        HardHomeRow{"closed_home_second_user_across_file_systems",
                    {{"KIV_FAULT", "deliver_leaves_special_files,deliver_exit_1"}, {"KIV_FAULT_HOME_MODE", "000"}},
                    true,
                    true,
                    kInPart,
                    {"\".yzk/fifo\": a FIFO, not copied", "\".yzk/socket\": a socket, not copied"},
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// The kept file with holes takes the room of its data only.
TEST(HardHome, FileWithHolesStaysSparseAcrossFileSystems) {
    const OtherFileSystem other;
    if (other.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
    const PrivateTmp keep;
    const CapturedOutput out = run_suite(NATIVE_KIV_HOSTILE, {"--exact", "native_deliver"},
                                         {{"KIV_FAULT", "deliver_leaves_big_files,deliver_exit_1"},
                                          {"TMPDIR", other.path().string()},
                                          {"NATIVE_KIV_KEEP", keep.path().string()}});
    EXPECT_EQ(out.exit_code(), 101);
    struct stat st {};
    ASSERT_EQ(::stat((keep.path() / "native_deliver/home/.yzk/sparse").c_str(), &st), 0) << out.stdout_bytes;
    EXPECT_EQ(st.st_size, 50ll << 30);
    EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 1 << 20);
}

// SIGTERM while a home of 200 000 files is copied: the copy stops at once,
// the folder says it is partial, and the run ends by the signal leaving no
// home behind.
TEST(KeepInterrupted, StopsTheCopyAndTheFolderSaysSo) {
    const OtherFileSystem other;
    if (other.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
    const PrivateTmp keep;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    test::ProcessRequest request;
    request.argv = {NATIVE_KIV_HOSTILE, "--exact", "native_deliver"};
    request.env = {{"KIV_FAULT", "deliver_leaves_many_files,deliver_exit_1"},
                   {"TMPDIR", other.path().string()},
                   {"NATIVE_KIV_KEEP", keep.path().string()},
                   {"NK_TEST_MARKER", marker}};
    test::Process suite(request);
    const fs::path folder = keep.path() / "native_deliver";
    // The copy has begun once the home's .yzk is in the folder, which has a
    // private name until it is whole, as has the copy until it is done;
    // nothing announces it.
    auto copy_begun = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(keep.path(), ec)) {
            for (const auto& inner : fs::directory_iterator(entry.path(), ec)) {
                if (fs::exists(inner.path() / ".yzk", ec)) return true;
            }
        }
        return false;
    };
    bool copying = false;
    for (const auto give_up = Clock::now() + std::chrono::seconds(60); !copying && Clock::now() < give_up;) {
        copying = copy_begun();
        if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(copying) << "the copy was never seen";
    suite.signal(SIGTERM);
    const test::ProcessResult result = suite.finish(Clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(result.signal, SIGTERM) << result.out << result.err;
    EXPECT_NE(read_file(folder / "home_left_out.txt")
                  .find("the copy was stopped by an interrupt: home/ holds only part of the home\n"),
              std::string::npos);
    EXPECT_FALSE(test::PrivateTmp::holds_a_home_in(other.path()));
    EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
}

// A daemon that escaped with an empty environment, its working directory in
// the home, writes there every 20 ms: the home is kept only once the run has
// ended it, so nothing is written into the kept home after it moved.
TEST(KeptHome, NothingOfTheCaseWritesIntoItOnceKept) {
    if (!platform::tracks_descendants()) GTEST_SKIP() << "daemons that leave their group are not found here";
    const PrivateTmp keep;
    const PrivateTmp tmp;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    // A second, slower case keeps the run going while the daemon writes.
    const CapturedOutput out = run_suite(NATIVE_KIV_HOSTILE,
                                         {"--exact", "native_deliver", "native_spool_fallback", "--test-threads", "1"},
                                         {{"KIV_FAULT", "deliver_daemon_writes_home,deliver_exit_1"},
                                          {"TMPDIR", tmp.path().string()},
                                          {"NATIVE_KIV_KEEP", keep.path().string()}},
                                         marker);
    const fs::path folder = keep.path() / "native_deliver";
    EXPECT_NE(out.stdout_bytes.find("note: transcript.txt and replay.sh of this case are kept in " + folder.string() +
                                    "; its home follows at the end of the run, once what kiv left running has been "
                                    "ended\n"),
              std::string::npos)
        << out.stdout_bytes;
    const std::string log = read_file(folder / "home" / "daemon.log");
    EXPECT_NE(log.find("in place"), std::string::npos) << log;
    EXPECT_EQ(log.find("written after the home moved"), std::string::npos) << log;
    EXPECT_FALSE(tmp.holds_a_home());
    EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
}

// Two runs keep into the same folder at the same time: the second names its
// folder apart and leaves the first one's as it is.
TEST(TwoRuns, NeverKeepInTheSameFolder) {
    const PrivateTmp keep;
    const PrivateTmp tmp;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    // The first run is kept alive by a listing that hangs to its bound.
    test::ProcessRequest request;
    request.argv = {NATIVE_KIV_HOSTILE, "--exact", "native_deliver", "native_list_empty", "--test-threads", "2"};
    request.env = {{"KIV_FAULT", "deliver_exit_1,hang_list"},
                   {"TMPDIR", tmp.path().string()},
                   {"NATIVE_KIV_KEEP", keep.path().string()},
                   {"NK_TEST_MARKER", marker}};
    test::Process first(request);
    const fs::path folder = keep.path() / "native_deliver";
    bool kept = false;
    for (const auto give_up = Clock::now() + std::chrono::seconds(30); !kept && Clock::now() < give_up;) {
        std::error_code ec;
        kept = fs::exists(folder / "home", ec);
        if (!kept) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(kept) << "the first run kept nothing";
    const std::string first_transcript = read_file(folder / "transcript.txt");
    const CapturedOutput second = run_suite(NATIVE_KIV_HOSTILE, {"--exact", "native_deliver"},
                                            {{"KIV_FAULT", "deliver_exit_1"},
                                             {"TMPDIR", tmp.path().string()},
                                             {"NATIVE_KIV_KEEP", keep.path().string()}},
                                            marker);
    const test::ProcessResult first_result = first.finish(Clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(kept_folder_in(first_result.out), folder) << first_result.out;
    EXPECT_EQ(kept_folder_in(second.stdout_bytes), keep.path() / "native_deliver-2") << second.stdout_bytes;
    EXPECT_EQ(read_file(folder / "transcript.txt"), first_transcript);
}

}  // namespace
}  // namespace nk
