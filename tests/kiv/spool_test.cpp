/*
 * Checks how a message is written to and read from its file, and how a perch's directories hold
 * messages before and after they are received. The MessageFile tests work on strings in memory.
 * The SpoolTest ones share a fixture that makes a perch in a temporary home, put messages in
 * through enqueue() or store_received(), and read them back through queued() and newest_from().
 * Two of them also look into the directories directly, to see what became of the files.
 */
#include "kiv/spool.h"

#include "kiv/ids.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kiv/kiv_process.h"

namespace kiv {
namespace {

const std::string id_a = "0123456789abcdef0123456789abcdef";

// The body holds a NUL, a byte that is not UTF-8 and a line end, and the sender holds a blank, so
// the fields have to be cut by their lengths and not by a separator. The explicit 7 is needed:
// without it the string would end at the NUL, after 4 bytes.
TEST(MessageFile, RoundTripsAnyBody) {
    Message message{id_a, "from id", std::string("body\0\xfe\n", 7), true, {}};
    auto decoded = decode_message(encode_message(message));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->id, id_a);
    EXPECT_EQ(decoded->from, message.from);
    EXPECT_EQ(decoded->body, message.body);
    EXPECT_TRUE(decoded->deferred);
}

TEST(MessageFile, FilesOfTheFirstVersionAreReadWithoutAnId) {
    // The header gives the version, the deferred flag, the sender's length and the body's length:
    // 3 bytes make "abc" and the next 6 make "hello" with its line end. The second version has the
    // id between the flag and the lengths.
    auto decoded = decode_message("KIVMSG 1 0 3 6\nabchello\n");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->id, "");
    EXPECT_EQ(decoded->from, "abc");
    EXPECT_EQ(decoded->body, "hello\n");
}

TEST(MessageFile, RefusesDamagedFilesAndIdsKivWouldNotWrite) {
    std::string good = encode_message(Message{id_a, "abc", "hello\n", false, {}});
    // Where the sender or the id is at fault, the lengths still add up, so only the content can be
    // the reason to refuse: 31 digits and a line end make 32 characters, and "a/b" is 3 bytes. The
    // literal is split after \x1b because the b that follows would otherwise be read as a further
    // hex digit.
    const std::pair<const char*, std::string> cases[] = {
        {"truncated body", good.substr(0, good.size() - 1)},
        {"extra bytes", good + "x"},
        {"no header line", "hello"},
        {"unknown version", "KIVMSG 3 0 " + id_a + " 3 6\nabchello\n"},
        {"second version without an id", "KIVMSG 2 0 3 6\nabchello\n"},
        {"id in upper case", "KIVMSG 2 0 " + std::string(32, 'A') + " 3 6\nabchello\n"},
        {"id one digit short", "KIVMSG 2 0 " + id_a.substr(1) + " 3 6\nabchello\n"},
        {"id with a line end", "KIVMSG 2 0 " + id_a.substr(1) + "\n 3 6\nabchello\n"},
        {"sender with a line end", "KIVMSG 2 0 " + id_a + " 3 6\na\nchello\n"},
        {"sender with an escape", "KIVMSG 1 0 3 6\na\x1b" "bhello\n"},
        {"sender that names a path", "KIVMSG 1 0 3 6\na/bhello\n"},
        {"empty sender", "KIVMSG 1 0 0 6\nhello\n"},
        {"two blanks", "KIVMSG 1 0  3 6\nabchello\n"},
        {"signed number", "KIVMSG 1 0 +3 6\nabchello\n"},
        {"leading zero", "KIVMSG 1 0 03 6\nabchello\n"},
        {"deferred not 0 or 1", "KIVMSG 1 7 3 6\nabchello\n"},
        {"sender longer than the file", "KIVMSG 1 0 99 0\nabc"},
        {"missing field", "KIVMSG 1 0 3\nabc"},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(decode_message(bytes)) << name;
}

// Takes a new id on each call, so two messages of the same sender and body are still two messages.
Message message(const std::string& from, const std::string& body, bool deferred = false) {
    return Message{new_message_id(), from, body, deferred, {}};
}

class SpoolTest : public ::testing::Test {
protected:
    nk::test::TempHome home;
    // Members are built in the order they are declared and each needs the one before it, so home,
    // tool_home and perch must stay in this order.
    ToolHome tool_home{home.tool_home().string()};
    Perch perch = tool_home.perch("perch");

    void SetUp() override { create_perch(tool_home, perch); }
};

// Sender a queues on both sides of b, so an order grouped by sender would show, as would one that
// put the deferred message elsewhere.
TEST_F(SpoolTest, QueuedMessagesComeBackInQueueOrder) {
    enqueue(perch, message("a", "one"));
    enqueue(perch, message("b", "two", true));
    enqueue(perch, message("a", "three"));
    std::vector<std::string> bodies;
    std::vector<bool> deferred;
    for (const Message& message : queued(perch)) {
        bodies.push_back(message.body);
        deferred.push_back(message.deferred);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(deferred, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(queued_count(perch), 3u);
}

TEST_F(SpoolTest, ReceivedMessagesLeaveTheQueueButStayForReply) {
    enqueue(perch, message("peer", "older"));
    enqueue(perch, message("other", "unrelated"));
    mark_received(perch, queued(perch));
    EXPECT_EQ(queued_count(perch), 0u);

    // Goes straight to the received store without having been queued, and must still count as
    // newer than the message of the same peer that was marked received above.
    store_received(perch, message("peer", "handed over"));
    auto newest = newest_from(perch, "peer");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->body, "handed over");

    // An unread message that came later is newer still.
    enqueue(perch, message("peer", "unread"));
    EXPECT_EQ(newest_from(perch, "peer")->body, "unread");
    EXPECT_FALSE(newest_from(perch, "nobody"));
}

TEST_F(SpoolTest, DamagedFileIsSetAsideNotDeleted) {
    enqueue(perch, message("a", "fine"));
    // The name ends in .msg, so queued() takes the file for a message; it cannot decode it,
    // renames it with .bad at the end and goes on to the others.
    nk::test::write_text(std::filesystem::path(perch.inbox()) / "00000000000000000000-damaged.msg", "garbage");
    auto messages = queued(perch);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body, "fine");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(perch.inbox()) / "00000000000000000000-damaged.msg.bad"));
}

TEST_F(SpoolTest, ReceivedStoreKeepsOnlyTheNewest) {
    // Stores five more than are kept, with the bodies numbered from 0. The last number is
    // therefore received_kept + 4, which the final check expects to find as the newest.
    for (std::size_t i = 0; i < received_kept + 5; ++i) store_received(perch, message("peer", std::to_string(i)));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(perch.received())) files += entry.is_regular_file();
    EXPECT_EQ(files, received_kept);
    EXPECT_EQ(newest_from(perch, "peer")->body, std::to_string(received_kept + 4));
}

}  // namespace
}  // namespace kiv
