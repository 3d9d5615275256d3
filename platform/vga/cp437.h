// Code page 437, the character set of the VGA's character generator and of DOS text.
#pragma once

#include <array>
#include <cstdint>

namespace vga {

// The Unicode character each byte of code page 437 shows on the screen: bytes 1-31 and 127 are the
// graphic symbols the character generator draws for them (smileys, card suits, arrows, the house),
// byte 0 and byte 255 are blanks.
extern const std::array<char32_t, 256> kCp437ToUnicode;

// The code page 437 byte that shows `character`, or -1 when the code page has none.
int Cp437FromUnicode(char32_t character);

}  // namespace vga
