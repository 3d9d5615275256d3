// Counting black pixels of page rows into the accumulators of reduced pixels.
//
// Each factor has a group of G output pixels that covers whole source bytes (B = G x F / 8 bytes):
// f = 2: 4 pixels a byte, 3: 8 pixels in 3 bytes, 4: 2 a byte, 6: 4 in 3 bytes, 8: 1 a byte, 16: 1 in
// 2 bytes, 24: 1 in 3 bytes, 32: 1 in 4 bytes. A group of white bytes adds nothing and is skipped.
#include <bit>

#include "src/display/kdxdisp_int.h"

namespace {

template <int F, int G, typename Acc>
void CountGroups(const std::uint8_t* src, std::uint16_t wOut, Acc* acc) {
    constexpr int B = G * F / 8;
    static_assert(B >= 1 && B <= 4 && G * F == 8 * B);
    constexpr std::uint32_t kMask = F == 32 ? 0xFFFFFFFFu : ((1u << F) - 1);
    const int nGroups = (wOut + G - 1) / G;
    for (int g = 0; g < nGroups; ++g, src += B, acc += G) {
        std::uint32_t v = 0;
        for (int b = 0; b < B; ++b) {
            v = (v << 8) | src[b];
        }
        if (v == 0) {
            continue;
        }
        for (int k = 0; k < G; ++k) {
            const int shift = (G - 1 - k) * F;
            acc[k] = static_cast<Acc>(acc[k] + std::popcount((v >> shift) & kMask));
        }
    }
}

}  // namespace

void KDXDISP_CountRow(std::uint16_t wFactor, const std::uint8_t* lpRow, std::uint16_t wOut,
                      std::uint8_t* lpAcc8, std::uint16_t* lpAcc16) {
    switch (wFactor) {
        case 2:
            CountGroups<2, 4>(lpRow, wOut, lpAcc8);
            break;
        case 3:
            CountGroups<3, 8>(lpRow, wOut, lpAcc8);
            break;
        case 4:
            CountGroups<4, 2>(lpRow, wOut, lpAcc8);
            break;
        case 6:
            CountGroups<6, 4>(lpRow, wOut, lpAcc8);
            break;
        case 8:
            CountGroups<8, 1>(lpRow, wOut, lpAcc16);
            break;
        case 16:
            CountGroups<16, 1>(lpRow, wOut, lpAcc16);
            break;
        case 24:
            CountGroups<24, 1>(lpRow, wOut, lpAcc16);
            break;
        case 32:
            CountGroups<32, 1>(lpRow, wOut, lpAcc16);
            break;
        default:
            break;
    }
}
