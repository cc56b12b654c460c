#include "frontend/report/text_table.h"

#include <gtest/gtest.h>

#include <string>

namespace report {
namespace {

TEST(TextTable, ColumnsLineUpOnTheWidestCell) {
    EXPECT_EQ(
        renderTable({"ID", "PRODUCT", "FILE"}, {{"TRV.00000001.0001", "tarvo-win", "keyAbCd1234"},
                                                {"ADD7", "tarvo-antivirus", "keyZ"}}),
        "ID                 PRODUCT          FILE\n"
        "TRV.00000001.0001  tarvo-win        keyAbCd1234\n"
        "ADD7               tarvo-antivirus  keyZ\n");
}

TEST(TextTable, AnEmptyTableIsItsHeader) {
    EXPECT_EQ(renderTable({"ID", "PRODUCT"}, {}), "ID  PRODUCT\n");
}

// Every line keeps as many fields as the header, and nothing from a cell
// can start a line or a column of its own.
TEST(TextTable, CellsThatWouldBreakTheirLine) {
    struct Case {
        std::string cell;
        std::string printed;
    };
    const Case cases[] = {
        {"", "-"},
        {"two\nlines", "two\\x0Alines"},
        {"tab\there", "tab\\x09here"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7F"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(cellText(c.cell), c.printed);
        EXPECT_EQ(renderTable({"A", "B"}, {{c.cell, "x"}}),
                  "A" + std::string(c.printed.size() - 1, ' ') + "  B\n" + c.printed + "  x\n");
    }
}

// A product name in UTF-8 takes one column per character, not per byte.
TEST(TextTable, WidthCountsCharactersNotBytes) {
    EXPECT_EQ(renderTable({"PRODUCT", "ID"}, {{"t\xc3\xa4rvo", "1"}, {"tarvo-win", "2"}}),
              "PRODUCT    ID\n"
              "t\xc3\xa4rvo      1\n"
              "tarvo-win  2\n");
}

}  // namespace
}  // namespace report
