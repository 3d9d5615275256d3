// The sequencer (3C4h/3C5h) and graphics controller (3CEh/3CFh) ports.
//
// Each unit has an index port that selects one of its registers and a data port that writes or
// reads the selected register. Only the low bits of an index select (three for the sequencer, four
// for the graphics controller), as on the adapter. Input status 1 (3DAh) toggles its retrace bits
// on every read, so that programs that wait for the vertical retrace do not wait forever.
#include "platform/vga/adapter.h"
#include "platform/vga/vga.h"

namespace vga {
namespace detail {

Adapter adapter;

void DecodeSequencer(std::uint8_t index) {
    Adapter& a = adapter;
    if (index == kSeqMapMask) {
        a.mapMask = ExpandPlanes(a.sequencer[kSeqMapMask] & 0x0F);
    }
}

void DecodeGraphics(std::uint8_t index) {
    Adapter& a = adapter;
    switch (index) {
        case kGcSetReset:
            a.setReset = ExpandPlanes(a.graphics[kGcSetReset] & 0x0F);
            break;
        case kGcEnableSetReset:
            a.enableSetReset = ExpandPlanes(a.graphics[kGcEnableSetReset] & 0x0F);
            break;
        case kGcColourCompare:
            a.colourCompare = ExpandPlanes(a.graphics[kGcColourCompare] & 0x0F);
            break;
        case kGcDataRotate:
            a.rotateCount = a.graphics[kGcDataRotate] & 0x07;
            a.function = (a.graphics[kGcDataRotate] >> 3) & 0x03;
            break;
        case kGcReadMapSelect:
            a.readPlaneShift = static_cast<std::uint8_t>((a.graphics[kGcReadMapSelect] & 0x03) * 8);
            break;
        case kGcMode:
            a.writeMode = a.graphics[kGcMode] & 0x03;
            a.readMode1 = (a.graphics[kGcMode] & 0x08) != 0;
            break;
        case kGcColourDontCare:
            a.colourCare = ExpandPlanes(a.graphics[kGcColourDontCare] & 0x0F);
            break;
        case kGcBitMask:
            a.bitMask = Replicate(a.graphics[kGcBitMask]);
            break;
        default:
            break;
    }
}

void DecodeRegisters() {
    for (std::uint8_t i = 0; i < 8; ++i) {
        DecodeSequencer(i);
    }
    for (std::uint8_t i = 0; i < 16; ++i) {
        DecodeGraphics(i);
    }
}

// The values of mode 12h: all planes writable, write mode 0, read mode 0, no set/reset, every bit
// of a byte written, all planes compared in read mode 1.
void ResetRegisters() {
    Adapter& a = adapter;
    a.sequencerIndex = 0;
    a.sequencer = {0x03, 0x01, 0x0F, 0x00, 0x06, 0, 0, 0};
    a.graphicsIndex = 0;
    a.graphics = {};
    a.graphics[6] = 0x05;
    a.graphics[kGcColourDontCare] = 0x0F;
    a.graphics[kGcBitMask] = 0xFF;
    a.latches = 0;
    DecodeRegisters();
}

namespace {
// The adapter as it is after power-on, before the first mode set.
const bool kPoweredOn = (ResetRegisters(), true);
}  // namespace

}  // namespace detail

void OutPort(std::uint16_t port, std::uint8_t value) {
    detail::Adapter& a = detail::adapter;
    switch (port) {
        case kSequencerIndex:
            a.sequencerIndex = value & 0x07;
            break;
        case kSequencerData:
            a.sequencer[a.sequencerIndex] = value;
            detail::DecodeSequencer(a.sequencerIndex);
            break;
        case kGraphicsIndex:
            a.graphicsIndex = value & 0x0F;
            break;
        case kGraphicsData:
            a.graphics[a.graphicsIndex] = value;
            detail::DecodeGraphics(a.graphicsIndex);
            break;
        default:
            break;  // nothing else of the adapter is emulated
    }
}

std::uint8_t InPort(std::uint16_t port) {
    detail::Adapter& a = detail::adapter;
    switch (port) {
        case kSequencerIndex:
            return a.sequencerIndex;
        case kSequencerData:
            return a.sequencer[a.sequencerIndex];
        case kGraphicsIndex:
            return a.graphicsIndex;
        case kGraphicsData:
            return a.graphics[a.graphicsIndex];
        case kInputStatus1:
            a.retraceToggle ^= 0x09;  // bit 3 vertical retrace, bit 0 display disabled
            return a.retraceToggle;
        default:
            return 0xFF;  // an unused port reads as all ones
    }
}

}  // namespace vga
