#pragma once
// The text form of the reports, for people (and for `awk`): tables built by
// text_table.h, and for one key a block of "Name: value" lines.
//
//   --list     a header line and one line per key; with the history, an
//              empty line, then a header line and one line per record
//   --inspect  one "Name: value" line per field, then what an install would
//              replace, or why that could not be told
//
// Warnings are not part of the text form: the caller prints them on
// standard error, so that standard output stays the table.

#include <string>

#include "frontend/report/inspection.h"
#include "frontend/report/listing.h"

namespace report {

std::string listingText(const Listing& listing);
std::string inspectionText(const Inspection& inspection);

}  // namespace report
