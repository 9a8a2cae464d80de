// Builds one line of the json report: "{ ", members separated by ", ",
// " }" and a line feed. Keys are fixed names; string members are always
// escaped; the only unescaped words are the closed set of JsonWord.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/text/output_stream.h"
#include "runner/report/fixed_name.h"
#include "runner/report/json_word.h"
#include "runner/report/report_writer.h"

namespace nk {

class JsonLine {
public:
    JsonLine& word(FixedName key, JsonWord value);
    JsonLine& string(FixedName key, std::string_view value);
    JsonLine& number(FixedName key, std::uint64_t value);
    JsonLine& seconds(FixedName key, Seconds value);
    JsonLine& flag(FixedName key, bool value);

    // The finished line, " }\n" included.
    std::string text() const { return line_ + " }\n"; }
    void write_to(OutputStream& out) const { out.write(text()); }

private:
    JsonLine& member(FixedName key, std::string_view json_value);

    std::string line_ = "{";
};

}  // namespace nk
