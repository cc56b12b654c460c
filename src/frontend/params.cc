/*
 * Params splits each argument at its first "=" into map_, and a name with no "=" gets an empty
 * value. check walks the required list first, then map_, and throws on the first missing or
 * unaccepted name. listing builds the help text that ends each message. isAccepted lets
 * kInternalPackageName through whatever the two lists hold.
 */
#include "frontend/params.h"

#include <algorithm>

#include "runtime/vexception.h"

const char* const Params::kInternalPackageName = "--internal-package-name";

namespace {

bool contains(const Params::NameList& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isAccepted(const std::string& name, const Params::NameList& required,
                const Params::NameList& optional) {
    return name == Params::kInternalPackageName || contains(required, name) ||
           contains(optional, name);
}

std::string joinLines(const Params::NameList& names, const std::string& before,
                      const std::string& after) {
    std::string text;
    for (const std::string& name : names) {
        // A newline goes only between entries, never before the first.
        text += (text.empty() ? "" : "\n") + before + name + after;
    }
    return text;
}

}  // namespace

Params::Params(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        std::string argument = argv[i];
        size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            // operator[] inserts the name if it is absent, and clear() also wipes any value an
            // earlier argument of the same name gave it.
            map_[argument].clear();
        } else {
            // Only the first "=" splits, so "a=b=c" stores "b=c" under "a", and "=x" stores "x"
            // under the empty name.
            map_[argument.substr(0, equals)] = argument.substr(equals + 1);
        }
    }
}

void Params::check(const NameList& required, const NameList& optional) const {
    for (const std::string& name : required) {
        if (!has(name)) {
            throw vexception(
                "Missing required parameter " + name + ". " + listing(required, optional), "",
                "Params::check", __LINE__);
        }
    }
    // The entries come in Utf16Less order, so the unexpected name reported is the smallest one
    // rather than the first one given.
    for (const auto& entry : map_) {
        if (!isAccepted(entry.first, required, optional)) {
            throw vexception(
                "Unexpected parameter " + entry.first + ". " + listing(required, optional), "",
                "Params::check", __LINE__);
        }
    }
}

void Params::reportMissingParameter(const std::string& name, const NameList& required,
                                    const NameList& optional) {
    throw vexception("Missing required parameter " + name + ". " + listing(required, optional), "",
                     "Params::reportMissingParameter", __LINE__);
}

const std::string& Params::get(const std::string& name) const {
    auto found = map_.find(name);
    if (found == map_.end()) {
        // This call never returns, so found is never dereferenced when the name is missing. With
        // empty lists the listing is empty and the message ends after the name's period.
        reportMissingParameter(name, {}, {});
    }
    return found->second;
}

std::string Params::listing(const NameList& required, const NameList& optional) {
    std::string text = joinLines(required, "    ", "");
    std::string optionalBlock = joinLines(optional, "    [", "]");
    if (!optionalBlock.empty()) {
        text += (text.empty() ? "" : "\n") + optionalBlock;
    }
    // With required {a} and optional {b} the result is "Possible parameters:\n    a\n    [b]".
    return text.empty() ? text : "Possible parameters:\n" + text;
}
