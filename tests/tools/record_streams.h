// Pages whose row records are written as writers other than pack write them, for the tests that take
// rows from the stored codes rather than from the reader's strips: fillers, every row coded, runs of
// no pixels, a first row coded against the reader's start of an unrounded width, a coded row longer
// than half the reader's chunk, more changes than the reader keeps of a reference, a record the reader
// refuses, a page wider than it decodes, doubled rows.
#pragma once

#include <string>
#include <vector>

#include "tools/kdxwrite/bitmap.h"
#include "tools/kdxwrite/kdxfile.h"

namespace tools_test {

struct StoredPage {
    std::string name;
    kdxwrite::Page page;      // its image as `coded` records
    kdxwrite::Bitmap pixels;  // what the records hold, one row a stored row
    int takenRows;            // the rows that can be taken from the stored codes before the reader's strips
                              // must give the rest (all of them when the page has no such row)
    bool damaged;             // the reader refuses the page
};

std::vector<StoredPage> StoredPages();

}  // namespace tools_test
