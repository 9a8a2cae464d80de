// How a sender and a listener show each other that they know the perch's
// secret without sending it. Both draw a fresh nonce; each proves itself
// with a keyed hash (HMAC-SHA-256, keyed with the secret) over both nonces,
// under a label of its own side, so that neither proof can be replayed as
// the other or on another connection:
//
//   sender   -> 'H' sender-nonce                       hello
//   listener -> 'P' listener-nonce proof(listener)     the listener's proof
//   sender   -> 'A' proof(sender)                      the sender's proof
//   sender   -> request frame ('M', 'W' or 'S')
//
// A sender sends nothing but its hello before the listener has proved
// itself; a listener serves nothing before the sender has. Nonces are 32
// lower-case hex digits; proofs are 64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::size_t nonce_length = 32;
inline constexpr std::size_t proof_length = 64;

// A fresh nonce from the kernel's random source.
std::string new_nonce();

std::string hello_payload(std::string_view sender_nonce);
// The sender's nonce in a hello; nullopt for anything else.
std::optional<std::string> parse_hello(std::string_view payload);

std::string listener_proof_payload(std::string_view secret, std::string_view sender_nonce,
                                   std::string_view listener_nonce);
// The listener's nonce when `payload` proves knowledge of the secret for
// this sender nonce; nullopt otherwise.
std::optional<std::string> check_listener_proof(std::string_view secret, std::string_view sender_nonce,
                                                std::string_view payload);

std::string sender_proof_payload(std::string_view secret, std::string_view sender_nonce,
                                 std::string_view listener_nonce);
bool check_sender_proof(std::string_view secret, std::string_view sender_nonce, std::string_view listener_nonce,
                        std::string_view payload);

// Compares without an early exit, so the time taken says nothing about how
// much of a guessed proof was right.
bool same_bytes(std::string_view a, std::string_view b);

}  // namespace kiv
