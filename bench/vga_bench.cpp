// The stand-in VGA adapter under the page writers' load: a whole 640 x 480 screen written plane by
// plane through the map mask, with the read before each write that loads the latches, as the gray
// writers do at the edges of a region. A redraw of that kind must take well under a frame (16 ms).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/vga/vga.h"

namespace {

void Sequencer(std::uint8_t index, std::uint8_t value) {
    vga::OutPort(vga::kSequencerIndex, index);
    vga::OutPort(vga::kSequencerData, value);
}

void Graphics(std::uint8_t index, std::uint8_t value) {
    vga::OutPort(vga::kGraphicsIndex, index);
    vga::OutPort(vga::kGraphicsData, value);
}

void BM_FullScreenPlaneByPlane(benchmark::State& state) {
    vga::SetMode(vga::kModeGraphics);
    for (auto _ : state) {
        Graphics(5, 0);
        for (std::uint32_t offset = 0; offset < 80 * 480; ++offset) {
            benchmark::DoNotOptimize(vga::ReadMemory(offset));
            for (std::uint8_t plane = 1; plane <= 8; plane <<= 1) {
                Sequencer(2, plane);
                vga::WriteMemory(offset, static_cast<std::uint8_t>(offset * plane));
            }
        }
        Sequencer(2, 0x0F);
    }
}
BENCHMARK(BM_FullScreenPlaneByPlane)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
