/*
 * Builds error reports: a message followed by context records, in the order they were added, plus
 * a hexadecimal text for a raised processor fault code.
 */
#include "runtime/vexception.h"

#include <cstdio>
#include <utility>

vexception::vexception(std::string message) : message_(std::move(message)) {}

vexception::vexception(std::string message, std::string text, std::string label, int line)
    : message_(std::move(message)) {
    addContext(std::move(text), std::move(label), line);
}

vexception& vexception::addContext(std::string text, std::string label, int line) {
    context_.push_back(ContextRecord{std::move(text), std::move(label), line});
    return *this;
}

// Records print in the order they were added, so the innermost context comes first.
std::string vexception::report() const {
    std::string out = message_;
    for (const ContextRecord& record : context_) {
        out += "\n   at ";
        out += record.text;
        out += "(";
        out += record.label;
        out += " line ";
        out += std::to_string(record.line);
        out += ")";
    }
    return out;
}

std::string cwrpexception::text() const {
    char code[16];
    // Sixteen bytes hold any 32-bit code in hex, for example 1f for code 0x1f.
    std::snprintf(code, sizeof code, "%x", code_);
    return std::string("C structured exception: 0x") + code;
}
