// cer TRUTH.txt READ.txt: the character error rate of a recognised text against the known one, the
// edit distance between the two over their length, after both are brought to one form: white space
// of any kind one space, typographic quotes, dashes and ligatures as their plain letters.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Decodes UTF-8 leniently: a stray continuation byte becomes a code point of its own value, so
// malformed text still gets a result.
std::vector<char32_t> CodePoints(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // The shift leaves the payload bits of the lead byte: E2 80 99 has n = 3, so the mask is
        // 0x0F and the code grows 0x2, 0x80, 0x2019.
        char32_t code = n == 1 ? c : c & (0x7F >> n);
        // The size check ends a sequence cut off by the end of the text.
        for (int k = 1; k < n && i + k < s.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        out.push_back(code);
        i += n;
    }
    return out;
}

std::vector<char32_t> Normalised(const std::string& text) {
    std::vector<char32_t> out;
    // Starting as if a space had just been written drops leading white space.
    bool space = true;
    const auto put = [&](char32_t c) {
        if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == 0xA0) {
            if (!space) {
                out.push_back(U' ');
            }
            space = true;
            return;
        }
        out.push_back(c);
        space = false;
    };
    for (const char32_t c : CodePoints(text)) {
        switch (c) {
            case 0x2018: case 0x2019: put(U'\''); break;
            case 0x201C: case 0x201D: put(U'"'); break;
            case 0x2013: case 0x2014: case 0x2212: put(U'-'); break;
            // A ligature counts as two characters, so reading it as plain f and i costs nothing.
            case 0xFB01: put(U'f'); put(U'i'); break;
            case 0xFB02: put(U'f'); put(U'l'); break;
            default: put(c);
        }
    }
    // Runs are already collapsed, so at most one trailing space can remain.
    if (!out.empty() && out.back() == U' ') {
        out.pop_back();
    }
    return out;
}

// Levenshtein distance, keeping just two rows of the table. At the start of pass i, row[j] is the
// distance between the first i - 1 characters of a and the first j of b.
std::size_t Distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<std::size_t> row(b.size() + 1), next(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The three choices are dropping a character of a, inserting one of b, and matching or
            // substituting.
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
        // After the swap the finished row is in row, which also makes the result right when a is
        // empty: b.size() insertions.
        std::swap(row, next);
    }
    return row[b.size()];
}

std::string Slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "cer: cannot read " << path << "\n";
        std::exit(2);
    }
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: cer TRUTH.txt READ.txt\n";
        return 2;
    }
    const auto truth = Normalised(Slurp(argv[1]));
    const auto read = Normalised(Slurp(argv[2]));
    // The rate can exceed 1, as insertions count too: truth "ab" against "wxyz" has distance 4 and
    // prints 2.0000. An empty truth has no length to divide by, so it gives 0 or 1.
    std::printf("%.4f\n", truth.empty() ? (read.empty() ? 0.0 : 1.0)
                                        : static_cast<double>(Distance(truth, read)) / static_cast<double>(truth.size()));
    return 0;
}
