// SHA-256 and HMAC-SHA-256 against the published test vectors (FIPS 180-2
// examples, RFC 4231), and the handshake's proofs built on them.
#include "kiv/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "kiv/handshake.h"

namespace kiv {
namespace {

// Four message lengths, each a different path through the padding: none at all, one short block,
// 56 bytes that spill into a second block, and 1,000,000 bytes, which is exactly 15,625 blocks of
// 64, so the padding gets a block of its own.
TEST(Sha256, MatchesThePublishedDigests) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first padding block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Labelled by size rather than by text, since one of the messages is a million bytes long.
    for (const auto& [message, digest] : cases) EXPECT_EQ(to_hex(sha256(message)), digest) << message.size();
}

// The piece sizes sit on both sides of the 64-byte block, so update() has to join a part kept from
// the last call with new bytes, take a whole block at once, and handle a piece that runs past a
// block's end.
TEST(Sha256, FedInPiecesGivesTheSameDigest) {
    const std::string message(1000, 'x');
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 999u}) {
        Sha256 hash;
        // substr() cuts the count at the end of the text, so the last piece may be shorter: pieces
        // of 63 make 15 whole ones (945 bytes) and one of 55, and pieces of 999 leave a last one
        // of a single byte.
        for (std::size_t at = 0; at < message.size(); at += piece) hash.update(std::string_view(message).substr(at, piece));
        EXPECT_EQ(hash.finish(), sha256(message)) << piece;
    }
}

// HMAC fills a key shorter than the 64-byte block with zeros and hashes a longer one first. Keys
// of 4, 20 and 25 bytes take the first way, and those of 131 bytes the second.
TEST(HmacSha256, MatchesRfc4231) {
    std::string key_1_to_25;
    // Builds the bytes 0x01 to 0x19, 25 in all; they are values, not the digits as text.
    for (char c = 1; c <= 25; ++c) key_1_to_25.push_back(c);
    const struct {
        const char* name;
        std::string key;
        std::string data;
        const char* mac;
    } cases[] = {
        {"test case 1", std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"test case 2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"test case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"test case 4", key_1_to_25, std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"test case 6, key longer than a block", std::string(131, '\xaa'),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"test case 7, key and data longer than a block", std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.mac) << c.name;
}

const std::string secret(64, '5');
// The two nonces must differ: the cases with swapped nonces and with another hello would otherwise
// hand over the right values and be accepted.
const std::string sender_nonce = "0123456789abcdef0123456789abcdef";
const std::string listener_nonce = "fedcba9876543210fedcba9876543210";

// The listener's payload carries its nonce ahead of the proof, so check_listener_proof() gives
// that nonce back. The sender's payload is a letter and the proof alone, so check_sender_proof()
// has to be told both nonces and answers yes or no.
TEST(Handshake, EachSideAcceptsOnlyTheOthersProofForTheseNonces) {
    std::string listener = listener_proof_payload(secret, sender_nonce, listener_nonce);
    // The unaltered proofs have to pass first: the refusals below would show nothing if the checks
    // refused everything.
    ASSERT_EQ(check_listener_proof(secret, sender_nonce, listener), listener_nonce);
    std::string sender = sender_proof_payload(secret, sender_nonce, listener_nonce);
    ASSERT_TRUE(check_sender_proof(secret, sender_nonce, listener_nonce, sender));
    // Neither proof shows the secret.
    EXPECT_EQ(listener.find(secret), std::string::npos);
    EXPECT_EQ(sender.find(secret), std::string::npos);

    std::string flipped = listener;
    // Picks a digit that is sure to differ: a final 0 becomes 1, and anything else becomes 0.
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    std::string other_secret = secret;
    other_secret[0] = '6';
    // The checks run while the table is built, so one loop can look at both kinds of answer, an
    // optional reduced by has_value() and a plain bool.
    const struct {
        const char* name;
        bool accepted;
    } refused[] = {
        {"listener proof, another secret", check_listener_proof(other_secret, sender_nonce, listener).has_value()},
        {"listener proof, another hello", check_listener_proof(secret, listener_nonce, listener).has_value()},
        {"listener proof, one digit changed", check_listener_proof(secret, sender_nonce, flipped).has_value()},
        {"listener proof, cut short", check_listener_proof(secret, sender_nonce, listener.substr(0, 90)).has_value()},
        {"sender proof, another secret", check_sender_proof(other_secret, sender_nonce, listener_nonce, sender)},
        {"sender proof, nonces swapped", check_sender_proof(secret, listener_nonce, sender_nonce, sender)},
        // The listener's proof, sent back to it, is no sender's proof.
        {"listener proof reflected",
         check_sender_proof(secret, sender_nonce, listener_nonce, "A" + listener.substr(1 + nonce_length))},
        {"sender proof as the listener's",
         check_listener_proof(secret, sender_nonce, "P" + listener_nonce + sender.substr(1)).has_value()},
    };
    for (const auto& r : refused) EXPECT_FALSE(r.accepted) << r.name;
}

// A hello is the letter H and 32 lower-case hex digits, nothing more. The refused ones break one
// part of that at a time: no nonce, 33 digits, 31 digits, upper case, another letter.
TEST(Handshake, HelloCarriesOnlyAWellFormedNonce) {
    EXPECT_EQ(parse_hello(hello_payload(sender_nonce)), sender_nonce);
    EXPECT_NE(new_nonce(), new_nonce());
    for (const std::string& bad : {std::string("H"), "H" + sender_nonce + "0", "H" + sender_nonce.substr(1),
                                   "H" + std::string(32, 'A'), "A" + sender_nonce}) {
        EXPECT_FALSE(parse_hello(bad)) << bad;
    }
}

}  // namespace
}  // namespace kiv
