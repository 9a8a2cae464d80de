// The message-file reader of the reference kiv's spool, fed any file a
// perch could hold: an accepted file carries no id or a well-formed one and
// a sender that names no path and forges no line; writing what was read
// and reading it again gives the same message, and a second-version file
// is written back byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kiv/message_file.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/kiv_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nk::fuzz::hex_id;
    using nk::fuzz::plain_sender;
    using nk::fuzz::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto message = kiv::decode_message(input);
    if (!message) return 0;

    require(message->id.empty() || hex_id(message->id), "no id, or 32 lower-case hex digits");
    require(message->id.empty() == input.starts_with("KIVMSG 1 "), "only first-version files lack an id");
    require(plain_sender(message->from), "a sender id names no path and forges no line");
    require(input.ends_with(message->from + message->body), "sender and body are the file's tail");

    if (message->id.empty()) return 0;  // written back, it would need an id
    const std::string written = kiv::encode_message(*message);
    require(written == input, "a second-version file is written back byte for byte");
    auto again = kiv::decode_message(written);
    require(again && again->id == message->id && again->from == message->from && again->body == message->body &&
                again->deferred == message->deferred,
            "what was written reads back the same");
    return 0;
}
