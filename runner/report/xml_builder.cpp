/*
 * Collects attributes and content as text in call order, and joins them into tags only when str,
 * start_tag or end_tag is called. The adding methods return the element itself, so calls can be
 * chained.
 */
#include "runner/report/xml_builder.h"

#include "runner/text/escape.h"
#include "runner/text/utf8.h"

namespace nk {

XmlElement& XmlElement::attribute(FixedName name, std::string_view value) {
    attributes_ += ' ';
    attributes_ += name.text;
    attributes_ += "=\"";
    attributes_ += xml_attribute_escape(value);
    attributes_ += '"';
    return *this;
}

XmlElement& XmlElement::attribute(FixedName name, std::uint64_t value) {
    return attribute(name, std::to_string(value));
}

XmlElement& XmlElement::child(const XmlElement& element) {
    // The child is turned into text here, so changes made to it afterwards do not reach this
    // element.
    content_ += element.str();
    return *this;
}

XmlElement& XmlElement::text(std::string_view bytes) {
    content_ += cdata(lossy_utf8(bytes));
    return *this;
}

std::string XmlElement::str() const {
    // The self-closing form takes no notice of blank_before_close_; only start_tag reads it.
    if (content_.empty()) {
        // Built piece by piece: g++ 12 at -O3 takes "<" + std::string&& for
        // an overlapping copy (a false -Wrestrict).
        std::string element = "<";
        element += name_;
        element += attributes_;
        element += "/>";
        return element;
    }
    std::string element = start_tag();
    element += content_;
    element += end_tag();
    return element;
}

std::string XmlElement::start_tag() const {
    std::string tag = "<";
    tag += name_;
    tag += attributes_;
    tag += blank_before_close_ ? " >" : ">";
    return tag;
}

std::string XmlElement::end_tag() const { return "</" + std::string(name_) + ">"; }

}  // namespace nk
