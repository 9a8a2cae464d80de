#include "kiv/spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kiv/kiv_process.h"

namespace kiv {
namespace {

TEST(MessageFile, RoundTripsAnyBytes) {
    Message message{"from\nwith newline", std::string("body\0\xfe\n", 7), true, {}};
    auto decoded = decode_message(encode_message(message));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->from, message.from);
    EXPECT_EQ(decoded->body, message.body);
    EXPECT_TRUE(decoded->deferred);
}

TEST(MessageFile, RefusesDamagedFiles) {
    std::string good = encode_message(Message{"abc", "hello\n", false, {}});
    const std::pair<const char*, std::string> cases[] = {
        {"truncated body", good.substr(0, good.size() - 1)},
        {"extra bytes", good + "x"},
        {"no header line", "hello"},
        {"wrong magic", "KIVMSG 2 0 3 6\nabchello\n"},
        {"deferred not 0 or 1", "KIVMSG 1 7 3 6\nabchello\n"},
        {"sender longer than the file", "KIVMSG 1 0 99 0\nabc"},
        {"missing field", "KIVMSG 1 0 3\nabc"},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(decode_message(bytes)) << name;
}

class SpoolTest : public ::testing::Test {
protected:
    kivtest::TempHome home;
    ToolHome tool_home{home.tool_home().string()};
    Perch perch = tool_home.perch("perch");

    void SetUp() override { create_perch(tool_home, perch); }
};

TEST_F(SpoolTest, QueuedMessagesComeBackInQueueOrder) {
    enqueue(perch, "a", "one", false);
    enqueue(perch, "b", "two", true);
    enqueue(perch, "a", "three", false);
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
    enqueue(perch, "peer", "older", false);
    enqueue(perch, "other", "unrelated", false);
    mark_received(perch, queued(perch));
    EXPECT_EQ(queued_count(perch), 0u);

    store_received(perch, "peer", "handed over");
    auto newest = newest_from(perch, "peer");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->body, "handed over");

    // An unread message that came later is newer still.
    enqueue(perch, "peer", "unread", false);
    EXPECT_EQ(newest_from(perch, "peer")->body, "unread");
    EXPECT_FALSE(newest_from(perch, "nobody"));
}

TEST_F(SpoolTest, DamagedFileIsSetAsideNotDeleted) {
    enqueue(perch, "a", "fine", false);
    kivtest::write_text(std::filesystem::path(perch.inbox()) / "00000000000000000000-damaged.msg", "garbage");
    auto messages = queued(perch);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body, "fine");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(perch.inbox()) / "00000000000000000000-damaged.msg.bad"));
}

TEST_F(SpoolTest, ReceivedStoreKeepsOnlyTheNewest) {
    for (std::size_t i = 0; i < received_kept + 5; ++i) store_received(perch, "peer", std::to_string(i));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(perch.received())) files += entry.is_regular_file();
    EXPECT_EQ(files, received_kept);
    EXPECT_EQ(newest_from(perch, "peer")->body, std::to_string(received_kept + 4));
}

}  // namespace
}  // namespace kiv
