// text_forms PAGE.pbm DPIX DPIY FORM: the text that the recogniser reads from a page given in FORM
// (stored, square, gray, scaled300): the measurement behind the form pagelot text uses.
#include <fstream>
#include <iostream>
#include <string>

#include "tools/text/recognise.h"

namespace {

// Reads a binary PBM whose header is just the magic, width and height. A comment line in the
// header makes the number extraction fail, and the page is refused.
bool ReadPbm(const std::string& path, kdxwrite::Bitmap* image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    in >> magic >> w >> h;
    // Extraction stops right after the height, so the single white-space byte before the pixels
    // must be consumed here, or the whole image would shift by one byte.
    in.get();
    if (!in || magic != "P4" || w <= 0 || h <= 0) {
        return false;
    }
    *image = kdxwrite::Bitmap(w, h);
    // Bitmap has already sized bits from w and h. A file with fewer bytes sets the stream's fail
    // state, which the return value reports.
    in.read(reinterpret_cast<char*>(image->bits.data()), static_cast<std::streamsize>(image->bits.size()));
    image->ClearPadding();
    return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
    using pagelot::text::Form;
    if (argc != 5) {
        std::cerr << "usage: text_forms PAGE.pbm DPIX DPIY stored|square|gray|scaled300\n";
        return 2;
    }
    const std::string name = argv[4];
    // A name that matches none of these, "stored" included, selects kAsStored.
    const Form form = name == "square" ? Form::kSquare : name == "gray" ? Form::kGray
                      : name == "scaled300" ? Form::kScaledTo300 : name == "squaregray" ? Form::kSquareGray
                      : name == "scaled300gray" ? Form::kScaledTo300Gray : Form::kAsStored;
    kdxwrite::Bitmap page;
    if (!ReadPbm(argv[1], &page)) {
        std::cerr << "text_forms: " << argv[1] << " is no raw PBM\n";
        return 2;
    }
    pagelot::text::Recogniser recogniser("eng", form);
    // Checked before any page is read, so a recogniser that failed to start ends the run with its
    // own message and status 2.
    if (!recogniser.error().empty()) {
        std::cerr << "text_forms: " << recogniser.error() << "\n";
        return 2;
    }
    std::cout << pagelot::text::PlainText(recogniser.Read(page, std::stod(argv[2]), std::stod(argv[3])));
    return 0;
}
