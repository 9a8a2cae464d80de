// Builds one XML element of the junit report. Element and attribute names
// are fixed names; attribute values are always escaped and text content is
// always written as CDATA.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/report/fixed_name.h"

namespace nk {

class XmlElement {
public:
    explicit XmlElement(FixedName name) : name_(name.text) {}

    XmlElement& attribute(FixedName name, std::string_view value);
    XmlElement& attribute(FixedName name, std::uint64_t value);
    XmlElement& child(const XmlElement& element);
    // Text content, decoded lossily as UTF-8 and held in CDATA sections.
    XmlElement& text(std::string_view bytes);
    // Writes the start tag as `<name attributes >`, with a blank before the
    // `>`: the form the testsuite element has always had.
    XmlElement& blank_before_close() {
        blank_before_close_ = true;
        return *this;
    }

    // `<name attributes/>` without content, else start tag, content and
    // end tag.
    std::string str() const;
    // The start and end tags alone, for an element whose content is written
    // between them piece by piece.
    std::string start_tag() const;
    std::string end_tag() const;

private:
    std::string_view name_;
    std::string attributes_;
    std::string content_;
    bool blank_before_close_ = false;
};

}  // namespace nk
