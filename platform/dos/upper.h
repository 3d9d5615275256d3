// DOS's case rule for names and words (function 6521h, capitalize a string, with the US code page):
// the letters a to z become A to Z and every other byte stays as it is. Header-only, so that the
// screen library's file code, which links nothing, folds case as the DOS layer does.
#pragma once

#include <string>

namespace dos {

inline std::string UpperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

}  // namespace dos
