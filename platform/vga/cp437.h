// Code page 437, the character set of the VGA's character generator and of DOS text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vga {

// The Unicode character each byte of code page 437 shows on the screen: bytes 1-31 and 127 are the
// graphic symbols the character generator draws for them (smileys, card suits, arrows, the house),
// byte 0 and byte 255 are blanks.
extern const std::array<char32_t, 256> kCp437ToUnicode;

// The code page 437 byte that shows `character`, or -1 when the code page has none.
int Cp437FromUnicode(char32_t character);

// The character of the UTF-8 sequence at text[at], advancing `at` past it; nothing (and `at` left
// as it was) for a byte that starts no sequence, a sequence cut short or broken, an overlong form,
// a surrogate or a value past U+10FFFF. Key scripts and the font tables are read with it.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& at);

}  // namespace vga
