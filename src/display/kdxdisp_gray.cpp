// The gray rule of page reduction: how many black pixels of an f x f block make it light gray, dark
// gray or black. The brightness kept is the white fraction of the block raised to the power g / 16,
// worked in thousandths of decimal logarithms so that it needs integers only, and quantised with
// halves rounded towards white.
#include <array>
#include <cmath>

#include "src/display/kdxdisp.h"
#include "src/display/kdxdisp_int.h"

namespace {

// L[x] = round(1000 log10 x) for x = 1 .. 256, and L[0] = 0.
const std::array<std::uint16_t, 257>& LogTable() {
    static const std::array<std::uint16_t, 257> table = [] {
        std::array<std::uint16_t, 257> t{};
        for (int x = 1; x <= 256; ++x) {
            t[x] = static_cast<std::uint16_t>(std::lround(1000.0 * std::log10(x)));
        }
        return t;
    }();
    return table;
}

// Theta[k] = round(1000 log10 (k + 0.5)): the boundaries halfway between the levels.
const std::array<std::int16_t, 16>& ThresholdTable() {
    static const std::array<std::int16_t, 16> table = [] {
        std::array<std::int16_t, 16> t{};
        for (int k = 0; k < 16; ++k) {
            t[k] = static_cast<std::int16_t>(std::lround(1000.0 * std::log10(k + 0.5)));
        }
        return t;
    }();
    return table;
}

}  // namespace

const KDXDISP_FACTOR g_kdxdispFactors[] = {
    {32, 48}, {24, 48}, {16, 40}, {8, 32}, {6, 28}, {4, 26}, {3, 24}, {2, 20}, {1, 16}, {0, 0},
};

const std::uint8_t g_kdxdispLevelColors[4] = {15, 7, 8, 0};

std::uint16_t KDXDISP_Log1000(std::uint16_t x) {
    return x <= 256 ? LogTable()[x] : 0;
}

std::int16_t KDXDISP_Threshold(std::uint16_t k) {
    return k < 16 ? ThresholdTable()[k] : 0;
}

std::uint16_t KDXDISP_FactorWeight(std::uint16_t wFactor) {
    for (const KDXDISP_FACTOR* p = g_kdxdispFactors; p->wFactor != 0; ++p) {
        if (p->wFactor <= wFactor) {
            return (p->wFactor == wFactor) ? p->wWeight : 0;
        }
    }
    return 0;
}

std::uint16_t KDXDISP_CountToLevel(std::uint16_t iLevels, std::uint16_t wFactor, std::uint16_t wCount,
                                   std::uint16_t wWeight) {
    const auto& L = LogTable();
    const auto& theta = ThresholdTable();
    const std::uint32_t dwCells = std::uint32_t{wFactor} * wFactor;
    if (wCount == 0) {
        return 0;
    }
    if (wCount == dwCells) {
        return static_cast<std::uint16_t>(iLevels - 1);
    }
    const std::uint32_t u = dwCells - wCount;
    const std::uint16_t wLu = u < 256 ? L[u] : static_cast<std::uint16_t>(L[(u / 10) & 0xFF] + 1000);
    const std::uint16_t wD = static_cast<std::uint16_t>(2 * L[wFactor & 0xFF] - wLu);
    const std::uint16_t wDark = static_cast<std::uint16_t>((std::uint32_t{wD} * wWeight) >> 4);
    const std::int16_t v =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(L[(iLevels - 1) & 0xFF] - wDark));
    std::uint16_t i = 0;
    while (i < iLevels && i < 16 && theta[i] <= v) {
        ++i;
    }
    return static_cast<std::uint16_t>(iLevels - 1 - i);
}

std::int16_t KDXDISP_BuildCountColors(std::uint16_t wFactor, std::uint16_t iLevels,
                                      const std::uint8_t* lpLevelColors, std::uint8_t* lpDest,
                                      std::uint16_t wWeight) {
    if (wFactor == 0 || wFactor > 32 || iLevels < 2 || iLevels > 16 || lpLevelColors == nullptr ||
        lpDest == nullptr) {
        return 0;
    }
    const std::uint16_t wCells = static_cast<std::uint16_t>(wFactor * wFactor);
    for (std::uint32_t c = 0; c <= wCells; ++c) {
        lpDest[c] =
            lpLevelColors[KDXDISP_CountToLevel(iLevels, wFactor, static_cast<std::uint16_t>(c), wWeight)];
    }
    return 1;
}
