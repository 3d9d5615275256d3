// The code words of ITU-T T.4 (modified Huffman run lengths) and T.6 (two-dimensional modes), written
// as the Recommendations print them: one string of bits a code, most significant bit first. The
// strings are turned into (bits, length) pairs at compile time; the tests check that each colour's
// set is prefix-free, so a typing error in a code cannot go unnoticed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kdxwrite::t4 {

struct Code {
    std::uint16_t bits = 0;  // right-aligned
    std::uint8_t length = 0;
};

consteval Code MakeCode(std::string_view text) {
    Code code;
    for (char c : text) {
        code.bits = static_cast<std::uint16_t>(code.bits << 1 | (c == '1' ? 1 : 0));
        ++code.length;
    }
    return code;
}

template <std::size_t N>
consteval std::array<Code, N> MakeCodes(const std::string_view (&texts)[N]) {
    std::array<Code, N> codes{};
    for (std::size_t i = 0; i < N; ++i) {
        codes[i] = MakeCode(texts[i]);
    }
    return codes;
}

// Terminating codes, run lengths 0 to 63.
inline constexpr std::string_view kWhiteTerminatingText[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};
inline constexpr std::string_view kBlackTerminatingText[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};
// Make-up codes for 64, 128, ... 1728 (entry i is run 64 * (i + 1)).
inline constexpr std::string_view kWhiteMakeUpText[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};
inline constexpr std::string_view kBlackMakeUpText[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
};
// Extended make-up codes shared by both colours, 1792 to 2560 (entry i is run 1792 + 64 * i).
inline constexpr std::string_view kExtendedMakeUpText[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111",
};

inline constexpr auto kWhiteTerminating = MakeCodes(kWhiteTerminatingText);
inline constexpr auto kBlackTerminating = MakeCodes(kBlackTerminatingText);
inline constexpr auto kWhiteMakeUp = MakeCodes(kWhiteMakeUpText);
inline constexpr auto kBlackMakeUp = MakeCodes(kBlackMakeUpText);
inline constexpr auto kExtendedMakeUp = MakeCodes(kExtendedMakeUpText);

// Two-dimensional mode codes of T.6.
inline constexpr Code kPass = MakeCode("0001");
inline constexpr Code kHorizontal = MakeCode("001");
// Vertical modes, indexed by a1 - b1 + 3 (VL3 ... V0 ... VR3).
inline constexpr std::array<Code, 7> kVertical = {
    MakeCode("0000010"), MakeCode("000010"), MakeCode("010"),     MakeCode("1"),
    MakeCode("011"),     MakeCode("000011"), MakeCode("0000011"),
};

}  // namespace kdxwrite::t4
