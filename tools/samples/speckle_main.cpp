// pagelot-speckle IN.pbm OUT.pbm [SEED]: adds scanner-like speckle to a rendered page (build step of
// the sample documents).
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/samples/speckle.h"

namespace {

// Reads one header number of a PBM, skipping whitespace and comments.
int PbmNumber(std::istream& in) {
    // Stays -1 if the stream has already failed or ended; text that is no number gives 0. Either
    // way the caller's size check refuses it.
    int value = -1;
    for (int c = in.peek(); in && (std::isspace(c) || c == '#'); c = in.peek()) {
        if (c == '#') {
            std::string comment;
            std::getline(in, comment);
        } else {
            in.get();
        }
    }
    in >> value;
    return value;
}

bool ReadRawPbm(const std::string& path, kdxwrite::Bitmap& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    int w = PbmNumber(in);
    int h = PbmNumber(in);
    if (!in || magic != "P4" || w < 1 || h < 1) {
        return false;
    }
    // Exactly one whitespace byte parts the header from the pixels; skipping more could swallow
    // pixel bytes that look like whitespace.
    in.get();
    image = kdxwrite::Bitmap(w, h);
    // The rows are read straight into the bitmap's storage, so its layout must match that of P4. A
    // short file fails the read and gives false, with image already replaced.
    in.read(reinterpret_cast<char*>(image.bits.data()), static_cast<std::streamsize>(image.bits.size()));
    image.ClearPadding();
    return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "Usage: pagelot-speckle IN.pbm OUT.pbm [SEED]\n";
        return 1;
    }
    kdxwrite::Bitmap image;
    if (!ReadRawPbm(argv[1], image)) {
        std::cerr << "pagelot-speckle: " << argv[1] << ": not a raw PBM (P4) image\n";
        return 1;
    }
    samples::SpeckleOptions options;
    if (argc == 4) {
        // Text without a leading number gives seed 0, while no argument leaves the default 1.
        options.seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    }
    samples::AddSpeckle(image, options);
    std::ofstream out(argv[2], std::ios::binary);
    out << "P4\n" << image.width << " " << image.height << "\n";
    out.write(reinterpret_cast<const char*>(image.bits.data()),
              static_cast<std::streamsize>(image.bits.size()));
    // Flushing first brings out errors of buffered writes before the exit status is chosen.
    if (!out.flush()) {
        std::cerr << "pagelot-speckle: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
