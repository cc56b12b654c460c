#include "frontend/check/report_output.h"

#include <nlohmann/json.hpp>

namespace check {

std::string escapeControls(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

std::string renderText(const HealthReport& report) {
    std::string out;
    for (const Problem& problem : report.problems) {
        out += problem.kind + ": " + escapeControls(problem.text) + "\n";
    }
    return out;
}

std::string renderJson(const HealthReport& report) {
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    for (const Problem& problem : report.problems) {
        nlohmann::ordered_json item;
        item["kind"] = problem.kind;
        item["text"] = problem.text;
        item["path"] =
            problem.path.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(problem.path);
        problems.push_back(std::move(item));
    }
    nlohmann::ordered_json document;
    document["healthy"] = report.healthy();
    document["store"] = report.store;
    document["repository"] =
        report.repository ? nlohmann::ordered_json(*report.repository) : nlohmann::ordered_json();
    document["problems"] = std::move(problems);
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace check
