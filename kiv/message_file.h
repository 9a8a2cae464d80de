// The bytes of one message file, as kept in a perch's inbox and received
// store:
//   "KIVMSG 2 <deferred 0|1> <message id> <sender bytes> <body bytes>\n"
//   then the sender, then the body, both raw.
// Files of the first version ("KIVMSG 1 <deferred> <sender bytes> <body
// bytes>\n") carry no message id; they are still read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

struct Message {
    std::string id;  // the sender's message id; empty in a first-version file
    std::string from;
    std::string body;
    bool deferred = false;
    std::string name;  // file name; orders messages within the perch
};

std::string encode_message(const Message& message);

// The message in `bytes`; nullopt when the file is damaged, or its message
// id or sender id is not one kiv would have written.
std::optional<Message> decode_message(std::string_view bytes);

}  // namespace kiv
