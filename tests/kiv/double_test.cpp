// The fault double: each fault changes what can be seen, an unset fault
// changes nothing, and the reference carries no fault code at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/kiv/kiv_process.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

// The fault is passed to whichever program is named, the reference included, so both run in the
// same environment and a difference in their results comes from the program itself.
ProcessResult run_with(const std::string& program, const std::string& fault, const TempHome& home,
                const std::vector<std::string>& args, const std::string& stdin_bytes = "") {
    return run_kiv(home, args, input(stdin_bytes).with_program(program).with_env({{"KIV_FAULT", fault}}));
}

struct FaultCase {
    const char* fault;
    // Puts into the home whatever the command needs beforehand. A row with nullptr holds an empty
    // function, which would throw if called, so the test checks it first.
    std::function<void(const TempHome&)> prepare;
    std::vector<std::string> args;
    std::string stdin_bytes;
    // Holds for the reference and fails for the double with this fault.
    std::function<bool(const ProcessResult&, const TempHome&)> promise;
};

// The result is not checked here: a setup that failed shows up later, when the promise does not
// hold for the reference.
void setup(const TempHome& home, const std::string& id) { run_kiv(home, {"setup", id}); }

// Each row looks at the one place where its fault shows: the exit code, stdout, stderr or the
// files left in the home. For example, deliver_lose sets up perch t, delivers to it with no
// listener running, and expects the message in the inbox; no_perch_exit_2 leaves perch t out on
// purpose and expects exit code 1. The table is built once, on the first call, and callers share
// it by reference.
const std::vector<FaultCase>& fault_cases() {
    static const std::vector<FaultCase> cases = {
        {"setup_exit_2", nullptr, {"setup", "x"}, "", [](const ProcessResult& r, const TempHome&) { return r.exit_code == 0; }},
        {"setup_no_ready", nullptr, {"setup", "x"}, "",
         [](const ProcessResult&, const TempHome& h) { return fs::exists(h.perch("x") / "ready"); }},
        {"stop_token_stdout", nullptr, {"stop", "x"}, "",
         [](const ProcessResult& r, const TempHome&) { return contains(r.err, "STOPPED:x"); }},
        {"list_stdout_newline", nullptr, {"list"}, "", [](const ProcessResult& r, const TempHome&) { return r.out.empty(); }},
        {"deliver_token_lowercase", [](const TempHome& h) { setup(h, "t"); }, {"deliver", "t", "f"}, "hi\n",
         [](const ProcessResult& r, const TempHome&) { return contains(r.err, "SENT:t"); }},
        {"deliver_lose", [](const TempHome& h) { setup(h, "t"); }, {"deliver", "t", "f"}, "hi\n",
         [](const ProcessResult&, const TempHome& h) { return !fs::is_empty(h.perch("t") / "inbox"); }},
        {"no_perch_exit_2", nullptr, {"deliver", "t", "f"}, "hi\n",
         [](const ProcessResult& r, const TempHome&) { return r.exit_code == 1; }},
        {"resume_only_worker", [](const TempHome& h) { setup(h, "normal"); }, {"session-resume"}, "",
         [](const ProcessResult& r, const TempHome&) { return r.out == "normal\n"; }},
        {"resolve_stdout", nullptr, {"reboot"}, "",
         [](const ProcessResult& r, const TempHome&) { return contains(r.err, "Could not determine your perch"); }},
        {"deliver_no_hint", [](const TempHome& h) { setup(h, "t"); }, {"deliver", "t"}, "hi\n",
         [](const ProcessResult& r, const TempHome&) { return contains(r.err, "kiv send"); }},
        {"commune_lower_usage", nullptr, {"live", "commune", "hello"}, "world",
         [](const ProcessResult& r, const TempHome&) { return !contains(r.err, "usage:"); }},
        {"signoff_usage_only", nullptr, {"live", "signoff", "true"}, "",
         [](const ProcessResult& r, const TempHome&) { return contains(r.err, "Could not determine your perch"); }},
        {"poll_crlf",
         [](const TempHome& h) {
             // The queued message gives poll --once something to print, after which it ends. Its
             // body holds no carriage return, so one found in the output was added by the program
             // that printed it.
             setup(h, "p");
             run_kiv(h, {"deliver", "p", "f"}, input("a\n"));
         },
         {"poll", "p", "--once"}, "", [](const ProcessResult& r, const TempHome&) { return !contains(r.out, "\r"); }},
    };
    return cases;
}

TEST(Double, EachFaultBreaksItsPromiseAndOnlyInTheDouble) {
    for (const FaultCase& c : fault_cases()) {
        // Each program gets a home of its own, prepared in the same way. In a shared one, the
        // files left by the first run would change what the second run finds.
        TempHome reference_home;
        TempHome double_home;
        if (c.prepare) {
            c.prepare(reference_home);
            c.prepare(double_home);
        }
        ProcessResult reference = run_with(reference_kiv(), c.fault, reference_home, c.args, c.stdin_bytes);
        ProcessResult faulty = run_with(double_kiv(), c.fault, double_home, c.args, c.stdin_bytes);
        // The reference runs with the fault's name set as well. This check also keeps the next one
        // honest: a promise that could never hold would otherwise look like a fault that works.
        EXPECT_TRUE(c.promise(reference, reference_home)) << c.fault << " reference: " << reference.err;
        EXPECT_FALSE(c.promise(faulty, double_home)) << c.fault << " double: " << faulty.err;
    }
}

TEST(Double, WithoutAFaultItBehavesLikeTheReference) {
    // These commands run in homes where nothing has been set up, so they need no listener and no
    // queued message, and the two programs can be compared on exit code, stdout and stderr in
    // full.
    const std::vector<std::string> cases[] = {{"setup", "a"}, {"list"}, {"stop", "--all"}, {"reboot"},
                                              {"session-resume"}, {"live", "signoff", "true"}};
    for (const auto& args : cases) {
        TempHome reference_home;
        TempHome double_home;
        ProcessResult reference = run_with(reference_kiv(), "", reference_home, args);
        ProcessResult faulty = run_with(double_kiv(), "", double_home, args);
        EXPECT_EQ(reference.exit_code, faulty.exit_code) << args[0];
        EXPECT_EQ(reference.out, faulty.out) << args[0];
        EXPECT_EQ(reference.err, faulty.err) << args[0];
    }
}

TEST(Double, DeferredEchoKeepsAOnceListenerRunningUntilARealMessage) {
    TempHome home;
    // The listener and both senders use the double with the same fault. Each sender adds its stdin
    // to a copy, so these shared options stay as they are.
    Options options = environment({{"KIV_FAULT", "poll_deferred_echo"}}).with_program(double_kiv());
    Listener poll(home, {"poll", "parent", "--setup", "--once"}, options);
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    run_kiv(home, {"send", "parent", "n", "--deferred"}, Options(options).with_stdin("DEFERRED_NOTICE\n"));
    // The fault shows: the deferred message woke the listener at once.
    ASSERT_TRUE(poll.wait_for_output("DEFERRED_NOTICE")) << poll.out();
    // Had the deferred message ended the listener, this one would find nobody to print it, and the
    // last check would miss REAL_MESSAGE in the output.
    run_kiv(home, {"send", "parent", "n"}, Options(options).with_stdin("REAL_MESSAGE\n"));
    EXPECT_EQ(poll.wait_exit(), 0);
    EXPECT_TRUE(contains(poll.out(), "REAL_MESSAGE")) << poll.out();
}

TEST(Double, ReferenceHoldsNoFaultCode) {
    std::string binary = slurp(reference_kiv());
    // An empty string contains none of the names, so a binary that could not be read would pass
    // the loop below without proving anything.
    ASSERT_FALSE(binary.empty());
    for (const char* name : {"KIV_FAULT", "setup_exit_2", "poll_crlf", "deliver_lose", "resolve_stdout"}) {
        EXPECT_FALSE(contains(binary, name)) << name;
    }
    // The double reads its faults from the variable, whose name it must
    // hold. (A fault's name may be compiled into integer comparisons, and
    // so appear in no binary.)
    EXPECT_TRUE(contains(slurp(double_kiv()), "KIV_FAULT"));
}

}  // namespace
}  // namespace nk::test
