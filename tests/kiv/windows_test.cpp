// What only the Windows kiv has: ids Windows could not keep as directory
// names, the listener's stop event (which `kiv stop` sets when the listener
// cannot answer, and which only the user may open), a record replaced while
// another holds it open, and the double's process faults as Windows shows
// them (an access violation, a process left holding the streams, a hang).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kiv/sha256.h"
#include "kiv/win32.h"
#include "tests/kiv/kiv_process.h"
#include "tests/kiv/raw_peer.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Works the name out as the listener does, from the secret it published, so it can only be called
// while the listener's record is there. Whoever cannot read the record cannot work out the name.
std::string stop_event_name(const TempHome& home, const std::string& id) {
    return "Local\\kiv-listener-stop-" + kiv::to_hex(kiv::hmac_sha256(published(home, id).secret, "kiv listener stop event"));
}

// The processes whose parent is `parent` (pids may be reused, but not while
// a test waits a moment).
std::vector<DWORD> children_of(DWORD parent) {
    // A process keeps its parent's pid on record after the parent has ended, so this also finds
    // what a finished command left behind. If the snapshot fails the list is empty, and the
    // callers' check of its size fails.
    std::vector<DWORD> children;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32W entry{};
    // Process32FirstW() fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent) children.push_back(entry.th32ProcessID);
    }
    ::CloseHandle(snapshot);
    return children;
}

// A pid that can be opened is not enough, since a process object outlives its process while
// someone holds a handle to it. The wait of 0 ms settles it: it times out while the process runs
// and succeeds once it has ended.
bool running(DWORD pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

TEST(Windows, IdsThatWindowsCannotKeepAsDirectoryNamesAreRefused) {
    // The device names are refused in either case and with an extension, as Windows ignores both
    // when it looks for a device.
    const std::pair<std::string, std::string> cases[] = {
        {"a\\b", "must not contain '\\'"},
        {"..\\escape", "must not contain '\\'"},
        {"x:stream", "must not contain ':'"},
        {"a*b", "must not contain '*'"},
        {"a?b", "must not contain '?'"},
        {"a|b", "must not contain '|'"},
        {"a<b", "must not contain '<'"},
        {"a\"b", "must not contain '\"'"},
        {"p.", "must not end with a dot or a space"},
        {"p ", "must not end with a dot or a space"},
        {"con", "keeps for a device"},
        {"NUL.txt", "keeps for a device"},
        {"Com1", "keeps for a device"},
        {"lpt9.log", "keeps for a device"},
    };
    for (const auto& [id, problem] : cases) {
        // A home of its own for each id, so that the check for its tool home sees only what this
        // run did: a refused id must leave nothing on the disk, not even the directory above the
        // perch.
        TempHome home;
        ProcessResult r = run_kiv(home, {"setup", id});
        EXPECT_EQ(r.exit_code, 2) << id << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "refusing id") && contains(r.err, problem)) << id << ": " << r.err;
        EXPECT_FALSE(fs::exists(home.tool_home())) << id;
    }
    // Names that only look like those are fine.
    for (const std::string id : {"console", "com10", "nul-ish", "a.b"}) {
        TempHome home;
        EXPECT_EQ(run_kiv(home, {"setup", id}).exit_code, 0) << id;
    }
}

TEST(Windows, TheCommandLineIsSplitAsTheCRuntimeSplitsIt) {
    // Backslashes count only before a quote, where each pair gives one and an odd one left over
    // makes the quote literal. In the fifth line, three and a quote give one backslash and a
    // quote, while four and a quote give two backslashes and open a quoted part, so "y z" stays in
    // one word.
    const std::wstring lines[] = {
        L"kiv.exe setup p",
        L"\"C:\\Program Files\\kiv.exe\" a  b\t c",
        L"kiv \"\" \"two words\" \"quote \\\" inside\"",
        L"kiv a\\b a\\\\b \"a\\\\\" \"trailing\\\\\"",
        L"kiv \\\\\\\"x \\\\\\\\\"y z\"",
        L"kiv ab\"cd ef\"gh \"\"",
        L"kiv \u00fcn\u00efc\u00f8d\u00e9 \u65e5\u672c",
        L"kiv   ",
    };
    for (const std::wstring& line : lines) {
        int count = 0;
        wchar_t** words = ::CommandLineToArgvW(line.c_str(), &count);
        std::vector<std::string> expected;
        // The system's own splitter gives the expected words, narrowed because
        // split_command_line() returns narrow strings. The array and its words are one block,
        // which a single LocalFree() releases.
        for (int i = 0; i < count; ++i) expected.push_back(kiv::win32::narrow(words[i]));
        ::LocalFree(words);
        EXPECT_EQ(kiv::win32::split_command_line(line), expected) << kiv::win32::narrow(line);
    }
    // Where the system's splitter and the C runtime differ: "" inside quotes.
    EXPECT_EQ(kiv::win32::split_command_line(L"kiv \"a\"\"b\" c"), (std::vector<std::string>{"kiv", "a\"b", "c"}));
}

TEST(Windows, WordsReachKivAsTheyWereGiven) {
    TempHome home;
    run_kiv(home, {"setup", "p"});
    // Each word has something that quoting could lose: blanks, quotes, a backslash at the end, no
    // characters at all, or signs that a command shell would act on. The last one is UTF-8, split
    // so that the d and e of "de" are not read as hex digits.
    const std::vector<std::string> words = {"two words", "\"quoted\"", "back\\slash\\", "a\\\"b", "", "%PATH%",
                                            "^&|<>", "\xc3\xbc" "nic\xc3\xb8" "de"};
    std::vector<std::string> args = {"live", "commune", "p"};
    args.insert(args.end(), words.begin(), words.end());
    ASSERT_EQ(run_kiv(home, args).exit_code, 0);
    std::string noted;
    // The words are expected to be joined by single blanks. The empty word adds nothing but its
    // blank, so two stand in a row between its neighbours, and a lost empty word would show.
    for (const std::string& word : words) noted += (noted.empty() && &word == &words.front() ? "" : " ") + word;
    // Taken with the bracket before it and the line end after it, so anything added to or cut from
    // either end of the text would fail too.
    EXPECT_TRUE(contains(run_kiv(home, {"live", "psyche-download", "p"}).out, "] " + noted + "\n"));
}

TEST(Windows, KivStopEndsAListenerThatCannotAnswerThroughItsStopEvent) {
    TempHome home;
    Listener poll(home, {"poll", "stuck", "--setup"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    // More than a pipe holds, and nobody reads: the listener cannot answer.
    const std::string big = std::string(512 * 1024, 'x') + "\n";
    // The listener is stuck and no answer will come, so the commands are given a short time to
    // wait for one.
    const Options quick = Options().with_env({{"KIV_ACK_TIMEOUT_MS", "300"}});
    // Succeeds although the listener never prints the message in full: it is kept in the spool,
    // where the last step of the test finds it.
    ASSERT_EQ(run_kiv(home, {"deliver", "stuck", "a"}, Options(quick).with_stdin(big)).exit_code, 0);

    ProcessResult stop = run_kiv(home, {"stop", "stuck"}, quick);
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    EXPECT_TRUE(contains(stop.err, "STOPPED:stuck")) << stop.err;
    // The listener has to end by itself with 0 although it was in the middle of a write, and the
    // check after this wants its record gone as well.
    EXPECT_EQ(poll.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(home.perch("stuck") / "listener.json"));
    // Not printed whole: it waits in the spool for the next listener.
    EXPECT_EQ(run_kiv(home, {"poll", "stuck", "--once"}).out, big + "__REPLY_TO__:a\n");
}

TEST(Windows, OnlyTheUserMayOpenTheStopEventAndItGoesWithTheListener) {
    TempHome home;
    Listener poll(home, {"poll", "p", "--setup"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    // Worked out while the listener runs: its record goes when it stops, and the name is needed
    // once more at the end.
    const std::string name = stop_event_name(home, "p");
    // READ_CONTROL is the right to read an object's access list. A failure here would mean that
    // even the user who runs the listener is kept out.
    HANDLE event = ::OpenEventA(READ_CONTROL, FALSE, name.c_str());
    ASSERT_NE(event, nullptr) << name;

    // Its access list allows one user: the one that runs the listener.
    PACL dacl = nullptr;
    // GetSecurityInfo() allocates only the descriptor. dacl, and the entry read from it below,
    // point into that block, so it is freed after the last use of either.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(event, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // An object without an access list is open to everyone, so a null one must fail here and not
    // pass for an empty one.
    ASSERT_NE(dacl, nullptr);
    // One entry, and below it is seen to be one that allows: nobody else can then be let in by a
    // further entry.
    EXPECT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    // Receives a TOKEN_USER with the SID it points to stored behind it. A SID takes at most 68
    // bytes, so 256 are enough.
    char user[256];
    DWORD size = sizeof user;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, size, &size));
    // An entry holds its SID in place, and SidStart is the SID's first part, so the address of
    // that field is the address of the SID.
    EXPECT_TRUE(::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    ::CloseHandle(token);
    ::LocalFree(descriptor);
    ::CloseHandle(event);

    run_kiv(home, {"stop", "p"});
    EXPECT_EQ(poll.wait_exit(), 0);
    // A named event exists as long as any handle to it is open, which is why the test closed its
    // own before the stop. That it cannot be opened now shows that the listener's handle is gone
    // as well.
    EXPECT_EQ(::OpenEventA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
}

TEST(Windows, ARecordAnotherHoldsOpenForAMomentIsStillReplacedWhole) {
    TempHome home;
    ASSERT_EQ(run_kiv(home, {"setup", "p"}).exit_code, 0);
    const fs::path record = home.perch("p") / "info.json";
    // One way for another program to hold the record open. Without FILE_SHARE_DELETE, Windows
    // refuses to delete or rename over the file until that handle is closed, so kiv has to try
    // again.
    struct Case {
        const char* name;
        DWORD share;  // how the other holds it
    };
    // Another kiv reading it shares its deletion; a program that does not
    // (a virus scanner, say) is not waited for as long as it holds it.
    const Case cases[] = {{"shared as kiv shares it", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
                          {"without sharing its deletion", FILE_SHARE_READ | FILE_SHARE_WRITE}};
    int round = 0;
    for (const Case& c : cases) {
        HANDLE held = ::CreateFileW(record.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.name;
        // Lets go of the file while the setup below is at work. No ASSERT may stand between here
        // and the join: it would return from the test, and destroying a thread that was not joined
        // ends the whole program.
        std::thread let_go([held] {
            std::this_thread::sleep_for(50ms);
            ::CloseHandle(held);
        });
        // A new session for each round, session-1 and then session-2, so the record left by the
        // first round cannot satisfy the check of the second.
        const std::string session = "session-" + std::to_string(++round);
        ProcessResult r = run_kiv(home, {"setup", "p"}, environment({{"KIV_SESSION_ID", session}}));
        let_go.join();
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(slurp(record), "\"session_id\":\"" + session + "\"")) << c.name << ": " << slurp(record);
    }
}

// Describes a run of the double that shows the named fault, with its homes inside the test's own.
// It sets no time limit: a caller sets one on the request, or bounds the waiting itself through
// Process.
ProcessRequest double_request(const TempHome& home, const std::string& fault, std::vector<std::string> args) {
    ProcessRequest request;
    request.argv = {double_kiv()};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = {{"HOME", path_text(home.path())},
                   {"USERPROFILE", path_text(home.path())},
                   {"YZK_HOME", path_text(home.tool_home())},
                   {"KIV_SESSION_ID", std::nullopt},
                   {"KIV_FAULT", fault}};
    request.in = Stream::pipe;
    request.stdin_bytes = "body\n";
    request.own_group = true;
    return request;
}

TEST(Windows, TheDoublesCrashIsAnAccessViolation) {
    TempHome home;
    run_kiv(home, {"setup", "t"});
    ProcessRequest request = double_request(home, "deliver_crashes", {"deliver", "t", "f"});
    request.time_limit = 60s;
    ProcessResult r = run_process(request);
    EXPECT_FALSE(r.timed_out);
    // 0xC0000005 is the status Windows gives a process that ended by an access violation. As an
    // int it is negative, hence the cast.
    EXPECT_EQ(static_cast<unsigned>(r.exit_code), 0xC0000005u) << r.err;
    EXPECT_FALSE(contains(r.err, "SENT:")) << r.err;
}

TEST(Windows, AHangingDoubleIsEndedAtItsBound) {
    TempHome home;
    ProcessRequest request = double_request(home, "hang_list", {"list"});
    // The double does not end by itself here, so the test takes at least this second.
    request.time_limit = 1s;
    ProcessResult r = run_process(request);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, kill_signal);
    // A process ended from outside has no exit code of its own: the result has -1 for it and the
    // signal tells how it ended.
    EXPECT_EQ(r.exit_code, -1);
}

TEST(Windows, WhatTheDoubleLeavesHoldingItsStreamsRunsUntilItsJobEnds) {
    TempHome home;
    DWORD kiv = 0;
    // Declared outside the block, because the pids are looked at once more after the Process in it
    // has been destroyed.
    std::vector<DWORD> left;
    {
        Process process(double_request(home, "leave_pipe_holder", {"list"}));
        kiv = static_cast<DWORD>(process.pid());
        // The command ends; what it left keeps its output open.
        HANDLE handle = ::OpenProcess(SYNCHRONIZE, FALSE, kiv);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(::WaitForSingleObject(handle, 30'000), WAIT_OBJECT_0);
        ::CloseHandle(handle);
        const auto start = Process::Clock::now();
        // The condition never holds, so this returns early only if the output ends. Lasting the
        // full 500 ms therefore shows that something still holds the pipe open.
        process.read_until([] { return false; }, start + 500ms);
        EXPECT_GE(Process::Clock::now() - start, 500ms) << "the output ended";
        EXPECT_TRUE(contains(process.err(), "No kivs.")) << process.err();
        left = children_of(kiv);
        // An ASSERT, since left[0] is read next and again after the block.
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(running(left[0]));
    }
    // Gone with the job, once the command's Process went.
    EXPECT_FALSE(running(left[0]));
}

TEST(Windows, TheSleepersTheDoubleLeavesRunUntilItsJobEnds) {
    TempHome home;
    std::vector<DWORD> left;
    {
        ProcessRequest request = double_request(home, "list_leaves_sleepers", {"list"});
        request.env["KIV_FAULT_SLEEPERS"] = "3";
        Process process(request);
        // Their outputs are not the command's: its own end when it does.
        ProcessResult r = process.finish(Process::Clock::now() + 60s);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Gathered before the block ends, since the sleepers go with the Process and could not be
        // found after it.
        left = children_of(static_cast<DWORD>(process.pid()));
        ASSERT_EQ(left.size(), 3u);
        for (DWORD pid : left) EXPECT_TRUE(running(pid));
    }
    for (DWORD pid : left) EXPECT_FALSE(running(pid));
}

TEST(Windows, TheDirectoryTheDoubleMakesReadOnlyGoesWithTheHome) {
    fs::path kept;
    {
        TempHome home;
        // A copy of the path, to look for the directory once the home that owned it is gone.
        kept = home.path();
        ProcessRequest request = double_request(home, "unremovable_dir", {"setup", "p"});
        request.time_limit = 60s;
        EXPECT_EQ(run_process(request).exit_code, 0);
        const fs::path locked = home.tool_home() / "locked";
        ASSERT_TRUE(fs::exists(locked / "inner" / "file"));
        // Windows refuses to delete a file that is read-only, so this makes sure that the home's
        // removal really has the attribute to deal with.
        EXPECT_TRUE(::GetFileAttributesW((locked / "inner" / "file").c_str()) & FILE_ATTRIBUTE_READONLY);
    }
    EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace nk::test
