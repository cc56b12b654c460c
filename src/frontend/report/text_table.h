#pragma once
// The text form's table: a header line and one line per row, the columns
// aligned and separated by two spaces, so that people can read it and `awk`
// can split it. An empty cell prints as "-", and a control character in a
// cell as "\xNN", so that every line has as many fields as the header and a
// value from a document cannot start a line of its own. Cells are shown as
// runtime/visible_text.h writes them: "\xNN" for a control character or a
// byte that is not UTF-8, "\uNNNN" for a C1 or bidirectional control.

#include <string>
#include <vector>

namespace report {

using TableRow = std::vector<std::string>;

// `header` and `rows`, each line ended by "\n"; the last column is not
// padded. REQUIRES: every row has as many cells as the header.
std::string renderTable(const TableRow& header, const std::vector<TableRow>& rows);

// A cell's printed form: "-" for an empty text, anything invisible escaped.
std::string cellText(const std::string& text);

}  // namespace report
