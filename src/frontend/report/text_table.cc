/*
 * Renders rows of string cells as aligned text. renderTable first walks the header and every row
 * to find each column's widest printed cell, then writes each row padded to those widths. Both the
 * measuring and the printing go through cellText, so the "-" for an empty cell and any escapes
 * count toward the width.
 */
#include "frontend/report/text_table.h"

#include <algorithm>
#include <cstddef>

#include "runtime/visible_text.h"

namespace report {

namespace {

const char kSeparator[] = "  ";

// Columns line up on the screen, so a multi-byte UTF-8 character counts once.
std::size_t displayWidth(const std::string& text) {
    // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "é" (0xC3 0xA9) has width
    // 1.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void appendRow(const TableRow& cells, const std::vector<std::size_t>& widths, std::string& out) {
    std::string line;
    for (std::size_t column = 0; column < cells.size(); ++column) {
        const std::string cell = cellText(cells[column]);
        line += cell;
        if (column + 1 < cells.size()) {
            // This never underflows, because widths[column] was taken from the same cellText of
            // this cell. The last column gets no padding, so lines carry no trailing spaces.
            line.append(widths[column] - displayWidth(cell), ' ');
            line += kSeparator;
        }
    }
    out += line;
    out += '\n';
}

}  // namespace

std::string cellText(const std::string& text) {
    if (text.empty()) {
        return "-";
    }
    return RunTime::visibleText(text);
}

std::string renderTable(const TableRow& header, const std::vector<TableRow>& rows) {
    std::vector<std::size_t> widths(header.size(), 0);
    auto widen = [&](const TableRow& cells) {
        for (std::size_t column = 0; column < cells.size(); ++column) {
            widths[column] = std::max(widths[column], displayWidth(cellText(cells[column])));
        }
    };
    widen(header);
    for (const TableRow& row : rows) {
        widen(row);
    }
    std::string out;
    appendRow(header, widths, out);
    for (const TableRow& row : rows) {
        appendRow(row, widths, out);
    }
    return out;
}

}  // namespace report
