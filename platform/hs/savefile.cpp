// SAVE and RESTORE: the whole display memory and the window stack in one file, version 1.
//
//   "HSSV", u16 version, u32 byte count + the four planes of the 640 x 480 screen (plane 0 first),
//   the message line (text, colour), u16 window count, then each window: its screen record, origin,
//   whether it was opened, the cells it covers and what lies under them, its field values, cursor.
// A file that is short or damaged changes nothing.
#include <sys/stat.h>

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/hs/bytes.h"
#include "platform/hs/state.h"

namespace hs {

namespace {

// Stored right after the "HSSV" tag; RestoreScreenFile accepts no other number, so any change to
// the order or width of the fields written below needs a new one.
constexpr std::uint16_t kSaveVersion = 1;

// Cells count from 1. Save and restore share this rectangle, so the pixel block is read back over
// the same area it was taken from.
const CellRect kWholeScreen{1, 1, kRows, kCols};

}  // namespace

// Builds the whole image in memory first, then writes it out. The fields carry no tags, so their
// order here must match the reads in RestoreScreenFile exactly. Returns 0, or kRcWrite when the
// file can't be created, written or closed.
int SaveScreenFile(const std::string& dosPath) {
    const State& st = TheState();
    ByteWriter o;
    o.Raw("HSSV", 4);
    o.U16(kSaveVersion);
    o.Bytes(SavePixels(kWholeScreen));
    o.Bytes(st.message);
    o.U8(st.messageColour);
    o.U16(static_cast<std::uint16_t>(st.windows.size()));
    for (const Window& w : st.windows) {
        o.Bytes(EncodeScreen(w.screen));
        o.I16(w.originRow);
        o.I16(w.originCol);
        o.U8(w.opened ? 1 : 0);
        o.I16(w.covered.row);
        o.I16(w.covered.col);
        o.I16(w.covered.rows);
        o.I16(w.covered.cols);
        o.Bytes(w.under);
        o.U16(static_cast<std::uint16_t>(w.values.size()));
        // Values go out in field order without names; on restore, value i belongs to field i of
        // the window's screen record.
        for (const FieldValue& v : w.values) {
            o.Bytes(v.text);
            o.I16(v.choice);
            o.U16(static_cast<std::uint16_t>(v.lines.size()));
            for (const std::string& line : v.lines) {
                o.Bytes(line);
            }
            o.I16(v.cursorLine);
            o.I16(v.cursorPos);
            o.I16(v.scroll);
        }
        o.I16(w.cursor);
        o.I16(w.pending);
        o.I16(w.pendingLine);
        o.I16(w.endedIn);
        o.U8(w.polling ? 1 : 0);
    }
    dos::Handle handle = 0;
    if (dos::Create(dosPath.c_str(), dos::kAttrNormal, &handle) != 0) {
        return kRcWrite;
    }
    // The image holds what the screen shows (a decoded page): on the host its owner's alone.
    ::chmod(dos::HostPathOf(dosPath).c_str(), S_IRUSR | S_IWUSR);
    bool ok = true;
    // dos::Write takes a 16-bit count, so the image goes out in pieces of at most 32768 bytes: the
    // 153600 bytes of pixels alone need five. A short write counts as a failure and ends the loop.
    for (std::size_t at = 0; at < o.Out().size() && ok;) {
        std::uint16_t count = static_cast<std::uint16_t>(std::min<std::size_t>(32768, o.Out().size() - at));
        std::uint16_t done = 0;
        ok = dos::Write(handle, o.Out().data() + at, count, &done) == 0 && done == count;
        at += count;
    }
    // Close stands first so that the handle is released even after a failed write; its own failure
    // also fails the save.
    ok = dos::Close(handle) == 0 && ok;
    if (!ok) {
        // A partly written image is removed, so a failed save leaves no file under this name.
        dos::Delete(dosPath.c_str());
        return kRcWrite;
    }
    return 0;
}

// Decodes and checks everything into locals; the shared state and the display are touched only
// after the last check has passed.
int RestoreScreenFile(const std::string& dosPath) {
    std::vector<std::uint8_t> bytes;
    if (!ReadDosFile(dosPath, &bytes)) {
        return kRcNoFile;
    }
    // The size test comes first because the tag and version bytes are read directly, without the
    // reader's checks.
    if (bytes.size() < 6 || std::memcmp(bytes.data(), "HSSV", 4) != 0 ||
        (bytes[4] | (bytes[5] << 8)) != kSaveVersion) {
        return kRcDamaged;
    }
    std::vector<std::uint8_t> rest(bytes.begin() + 6, bytes.end());
    ByteReader in(rest.data(), rest.size());
    auto text = [&in] {
        const std::vector<std::uint8_t> b = in.Bytes();
        return std::string(b.begin(), b.end());
    };
    std::vector<std::uint8_t> pixels = in.Bytes();
    std::string message = text();
    std::uint8_t colour = in.U8();
    std::size_t count = in.U16();
    std::vector<Window> windows;
    // Testing in.Ok() on every pass keeps a damaged count from running the loop up to 65535 times
    // on exhausted input.
    for (std::size_t k = 0; k < count && in.Ok(); ++k) {
        Window w;
        std::vector<std::uint8_t> screen = in.Bytes();
        if (!in.Ok() || !DecodeScreen(screen.data(), screen.size(), &w.screen)) {
            return kRcDamaged;
        }
        w.originRow = in.I16();
        w.originCol = in.I16();
        w.opened = in.U8() != 0;
        w.covered.row = in.I16();
        w.covered.col = in.I16();
        w.covered.rows = in.I16();
        w.covered.cols = in.I16();
        w.under = in.Bytes();
        std::size_t values = in.U16();
        for (std::size_t i = 0; i < values && in.Ok(); ++i) {
            FieldValue v;
            v.text = text();
            v.choice = in.I16();
            std::size_t lines = in.U16();
            for (std::size_t l = 0; l < lines && in.Ok(); ++l) {
                v.lines.push_back(text());
            }
            v.cursorLine = in.I16();
            v.cursorPos = in.I16();
            v.scroll = in.I16();
            w.values.push_back(std::move(v));
        }
        w.cursor = in.I16();
        w.pending = in.I16();
        w.pendingLine = in.I16();
        w.endedIn = in.I16();
        w.polling = in.U8() != 0;
        int fields = static_cast<int>(w.screen.fields.size());
        // The value count must match before the next loop pairs values with fields by index. The
        // indexes may be -1 for no field, and endedIn may also be -2.
        if (w.values.size() != w.screen.fields.size() || w.cursor < -1 || w.cursor >= fields ||
            w.pending < -1 || w.pending >= fields || w.endedIn < -2 || w.endedIn >= fields) {
            return kRcDamaged;
        }
        for (std::size_t i = 0; i < w.values.size(); ++i) {
            // Values that the drawing code indexes by must fit their field.
            const Field& f = w.screen.fields[i];
            const FieldValue& v = w.values[i];
            bool array = f.kind == FieldKind::kText || f.kind == FieldKind::kList;
            // Text and list fields need exactly f.lines lines, other kinds none. Lines and text
            // positions count from 1, scroll from 0; choice may be 0 or an option number up to the
            // option count.
            if (v.lines.size() != (array ? static_cast<std::size_t>(f.lines) : 0u) || v.cursorLine < 1 ||
                v.cursorLine > f.lines || v.cursorPos < 1 || v.cursorPos > 256 || v.scroll < 0 ||
                v.scroll > 255 || v.choice < 0 || v.choice > static_cast<int>(f.options.size())) {
                return kRcDamaged;
            }
        }
        if (w.opened) {
            CellRect clipped = Clip(w.covered);
            // Clipping must leave the rectangle unchanged, which means it lies wholly on the
            // screen. The saved pixels take one byte per cell column, 16 pixel rows per cell row,
            // in four planes: 10 x 20 cells need 4 * 10 * 16 * 20 = 12800 bytes.
            if (w.covered.rows <= 0 || clipped.row != w.covered.row || clipped.col != w.covered.col ||
                clipped.rows != w.covered.rows || clipped.cols != w.covered.cols ||
                w.under.size() != static_cast<std::size_t>(4 * w.covered.rows * 16 * w.covered.cols)) {
                return kRcDamaged;
            }
        }
        windows.push_back(std::move(w));
    }
    // Bytes left over after the last window are refused as well as missing ones, and the pixel
    // block must cover the full screen.
    if (!in.Ok() || !in.AtEnd() || pixels.size() != static_cast<std::size_t>(4 * kRows * 16 * kCols)) {
        return kRcDamaged;
    }
    // Nothing from here on returns an error, so display, message and window stack are replaced
    // together.
    State& st = TheState();
    RestorePixels(kWholeScreen, pixels);
    st.message = message;
    st.messageColour = colour;
    st.errorShown = false;
    st.windows = std::move(windows);
    return 0;
}

}  // namespace hs
