#pragma once
// The runtime's error type: a message and an ordered list of context records.
// Code that passes an error on appends a record naming where it was and what it
// was doing, then raises the same object again, so the report the user reads
// goes from the innermost failure outwards.
//
// vexception deliberately does not derive from std::exception: the command
// frame catches std::exception and vexception separately and treats them
// differently.

#include <string>
#include <vector>

struct ContextRecord {
    std::string text;   // what was being done; may be empty
    std::string label;  // "Class::method"
    int line = 0;       // source line of the code that added the record
};

class vexception {
public:
    explicit vexception(std::string message);
    vexception(std::string message, std::string text, std::string label, int line);
    virtual ~vexception() = default;

    const std::string& message() const { return message_; }
    const std::vector<ContextRecord>& context() const { return context_; }

    // Appends a record and returns *this, so `throw e.addContext(...)` and
    // `e.addContext(...); throw;` both read naturally.
    vexception& addContext(std::string text, std::string label, int line);

    // The message, then per record: "\n   at " + text + "(" + label + " line " + N + ")".
    std::string report() const;

private:
    std::string message_;
    std::vector<ContextRecord> context_;
};

// The translated processor fault ("C structured exception: 0x...").
class cwrpexception {
public:
    explicit cwrpexception(unsigned int code) : code_(code) {}
    unsigned int code() const { return code_; }
    std::string text() const;

private:
    unsigned int code_;
};
