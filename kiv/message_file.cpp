/*
 * Turns a message into the bytes of one file and back. Encoding writes version 2; decoding takes
 * versions 1 and 2, consuming the header word by word and then cutting the rest into sender and
 * body by the byte counts it read. A message's file name is neither written nor filled in here.
 */
#include "kiv/message_file.h"

#include <charconv>

#include "kiv/ids.h"

namespace kiv {

std::string encode_message(const Message& message) {
    std::string out = "KIVMSG 2 " + std::string(message.deferred ? "1" : "0") + " " + message.id + " " +
                      std::to_string(message.from.size()) + " " + std::to_string(message.body.size()) + "\n";
    out += message.from;
    out += message.body;
    return out;
}

std::optional<Message> decode_message(std::string_view bytes) {
    // The first newline ends the header. Later ones belong to the sender or body, which are
    // counted and need no escaping.
    auto eol = bytes.find('\n');
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view header = bytes.substr(0, eol);
    std::string_view rest = bytes.substr(eol + 1);
    int version = 0;
    // Both prefixes are nine bytes long, closing blank included, so one remove_prefix below serves
    // either version.
    if (header.substr(0, 9) == "KIVMSG 1 ") version = 1;
    if (header.substr(0, 9) == "KIVMSG 2 ") version = 2;
    if (version == 0) return std::nullopt;
    header.remove_prefix(9);

    // Fields are separated by exactly one blank; numbers are plain decimal
    // without leading zeros, as kiv writes them.
    auto word = [&]() -> std::optional<std::string_view> {
        if (header.empty()) return std::nullopt;
        auto blank = header.find(' ');
        std::string_view out = header.substr(0, blank);
        header.remove_prefix(blank == std::string_view::npos ? header.size() : blank + 1);
        // An empty word means a doubled or leading blank. A blank with nothing after it is refused
        // too: in "0 5 " the word "5" fails.
        if (out.empty() || (blank != std::string_view::npos && header.empty())) return std::nullopt;
        return out;
    };
    auto number = [&](std::size_t& value) {
        auto text = word();
        if (!text || (text->size() > 1 && (*text)[0] == '0')) return false;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        return ec == std::errc() && end == text->data() + text->size();
    };

    Message message;
    std::size_t deferred = 2;
    std::size_t from_size = 0;
    std::size_t body_size = 0;
    if (!number(deferred) || deferred > 1) return std::nullopt;
    if (version == 2) {
        auto id = word();
        if (!id || !is_message_id(*id)) return std::nullopt;
        message.id = std::string(*id);
    }
    if (!number(from_size) || !number(body_size) || !header.empty()) return std::nullopt;
    // Comparing first keeps the subtraction from wrapping, and a sum of two huge counts could
    // overflow. With 10 bytes left, counts 4 and 6 pass, while 4 and 5 fail.
    if (from_size > rest.size() || rest.size() - from_size != body_size) return std::nullopt;
    message.deferred = deferred == 1;
    message.from = std::string(rest.substr(0, from_size));
    message.body = std::string(rest.substr(from_size));
    if (id_problem(message.from)) return std::nullopt;
    return message;
}

}  // namespace kiv
