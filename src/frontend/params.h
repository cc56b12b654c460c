#pragma once
// The parameter map of one command: every argument after the command name is
// name=value (or a bare name with an empty value). The map only splits; the
// command says which names it requires and which it allows, and check()
// reports the first violation with the listing of the possible parameters.

#include <map>
#include <string>
#include <vector>

#include "frontend/utf16_less.h"

class Params {
  public:
    // A list of parameter names; empty means "no names".
    using NameList = std::vector<std::string>;
    // Ordered as the names' UTF-16 forms, case-sensitive.
    using Map = std::map<std::string, std::string, Utf16Less>;

    // Accepted by every command and read by none.
    static const char* const kInternalPackageName;

    // Splits each of the `argc` arguments at its first "="; a later
    // occurrence of a name replaces the earlier value.
    Params(int argc, const char* const* argv);

    // Raises "Missing required parameter ..." for the first required name
    // that is absent, then "Unexpected parameter ..." for the first entry, in
    // map order, that neither list names.
    void check(const NameList& required, const NameList& optional) const;

    // Raises "Missing required parameter " + name + ". " + listing.
    [[noreturn]] static void reportMissingParameter(const std::string& name,
                                                    const NameList& required,
                                                    const NameList& optional);

    // The value of `name`; a missing name is reported with empty lists.
    const std::string& get(const std::string& name) const;
    bool has(const std::string& name) const { return map_.count(name) != 0; }
    const Map& entries() const { return map_; }

    // "Possible parameters:" and the names, four spaces in, optional ones in
    // brackets, joined by "\n"; empty when both lists are.
    static std::string listing(const NameList& required, const NameList& optional);

  private:
    Map map_;
};
