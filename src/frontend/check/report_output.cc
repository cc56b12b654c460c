/*
 * Renders a HealthReport either as one text line per problem or as a single JSON document. Both
 * forms pass names taken from the disk through the runtime's visible-text helpers, so that no
 * problem can break a line or act on a terminal.
 */
#include "frontend/check/report_output.h"

#include <nlohmann/json.hpp>

#include "runtime/visible_text.h"

namespace check {

std::string escapeControls(const std::string& text) {
    return RunTime::visibleText(text);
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
        // An empty path becomes JSON null rather than "", so a problem that names no file can be
        // told apart from one that does.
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
    // error_handler_t::replace turns bytes that are not UTF-8 into U+FFFD instead of throwing, and
    // escapeInvisibleInJson then rewrites the invisible characters left in the dumped text.
    return RunTime::escapeInvisibleInJson(
               document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
           "\n";
}

}  // namespace check
