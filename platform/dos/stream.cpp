// The C library's buffered streams over DOS handles.
//
// As the DOS C runtimes do it, fopen opens in compatibility sharing mode; a text stream drops the CR
// of each CR LF pair and ends at the end-of-file mark (Ctrl-Z, 1Ah) on reading, and writes every LF
// as CR LF.
#include "platform/dos/stream.h"

#include <cstring>
#include <vector>

namespace dos {

// One buffer serves both directions, and `state` tells what it holds: when reading, the bytes from
// `position` to `length` are read ahead; when writing, the first `length` bytes wait to go out.
struct Stream {
    Handle handle = 0;
    bool text = true;
    bool canRead = false;
    bool canWrite = false;
    bool append = false;
    // Stays set once an operation has failed; seeking does not clear it.
    bool failed = false;
    // Set by a read that gives nothing or by the end mark in a text stream; SeekStream clears it.
    bool atEnd = false;
    enum class State { kIdle, kReading, kWriting } state = State::kIdle;
    std::uint8_t buffer[512];
    std::size_t position = 0;  // next byte of the buffer to hand out (reading)
    std::size_t length = 0;    // bytes in the buffer
};

namespace {

// Reports the stream's whole past, not just this write: after an earlier failure it is false even
// with nothing to write.
bool Flush(Stream* stream) {
    if (stream->state != Stream::State::kWriting || stream->length == 0) {
        stream->length = 0;
        return !stream->failed;
    }
    // Other writers may have lengthened the file since the last write, so the end is looked up
    // again each time.
    if (stream->append) {
        std::uint32_t end = 0;
        Seek(stream->handle, 0, kSeekEnd, &end);
    }
    std::uint16_t done = 0;
    const std::uint16_t error =
        Write(stream->handle, stream->buffer, static_cast<std::uint16_t>(stream->length), &done);
    // DOS can report success and still write less, as on a full disk, so the count is checked too.
    // The bytes are dropped from the buffer either way.
    if (error != kOk || done != stream->length) {
        stream->failed = true;
    }
    stream->length = 0;
    return !stream->failed;
}

// Gives back what was read ahead, so that the handle stands where the program thinks it is.
void DropReadAhead(Stream* stream) {
    if (stream->state == Stream::State::kReading && stream->position < stream->length) {
        std::uint32_t at = 0;
        // With 512 bytes read and 100 handed out, the handle moves back by 412.
        Seek(stream->handle, -static_cast<std::int32_t>(stream->length - stream->position), kSeekCurrent,
             &at);
    }
    stream->position = stream->length = 0;
}

bool EnterReading(Stream* stream) {
    if (!stream->canRead) {
        stream->failed = true;
        return false;
    }
    // Waiting bytes must leave before the buffer is used for reading. Writing them also puts the
    // handle just behind them, where reading goes on.
    if (stream->state == Stream::State::kWriting) {
        Flush(stream);
        stream->position = stream->length = 0;
    }
    stream->state = Stream::State::kReading;
    return true;
}

bool EnterWriting(Stream* stream) {
    if (!stream->canWrite) {
        stream->failed = true;
        return false;
    }
    // Without this the new bytes would land behind the read-ahead and not where the program
    // stopped reading.
    if (stream->state == Stream::State::kReading) {
        DropReadAhead(stream);
    }
    stream->state = Stream::State::kWriting;
    return true;
}

// Called only when the buffer is used up, since it overwrites it from the start.
bool Refill(Stream* stream) {
    std::uint16_t done = 0;
    if (Read(stream->handle, stream->buffer, sizeof stream->buffer, &done) != kOk) {
        stream->failed = true;
        return false;
    }
    stream->position = 0;
    stream->length = done;
    // A short read is not the end; only an empty one is.
    if (done == 0) {
        stream->atEnd = true;
    }
    return done > 0;
}

// One raw byte, or -1 at the end.
int RawByte(Stream* stream) {
    if (stream->position == stream->length && !Refill(stream)) {
        return -1;
    }
    return stream->buffer[stream->position++];
}

int PeekRawByte(Stream* stream) {
    if (stream->position == stream->length && !Refill(stream)) {
        return -1;
    }
    return stream->buffer[stream->position];
}

int GetByte(Stream* stream) {
    // Once the end was met and the buffer is used up, DOS is not asked again until a seek.
    if (stream->atEnd && stream->position == stream->length) {
        return -1;
    }
    int c = RawByte(stream);
    if (!stream->text || c < 0) {
        return c;
    }
    if (c == 0x1A) {
        // Because the mark stays unread in the buffer, each further call meets it again and ends
        // again, and TellStream gives its position.
        --stream->position;  // the mark stays where it is; the stream ends before it
        stream->atEnd = true;
        return -1;
    }
    // Peeking may refill the buffer when the CR was its last byte; that does no harm, as the CR is
    // already in `c`. A CR without an LF behind it is kept.
    if (c == '\r' && PeekRawByte(stream) == '\n') {
        c = RawByte(stream);
    }
    return c;
}

bool PutRawByte(Stream* stream, std::uint8_t byte) {
    // A full buffer goes out only when another byte needs the room.
    if (stream->length == sizeof stream->buffer && !Flush(stream)) {
        return false;
    }
    stream->buffer[stream->length++] = byte;
    return true;
}

bool PutByte(Stream* stream, std::uint8_t byte) {
    // In text, "A" and LF go out as 41h 0Dh 0Ah; each of the two bytes may cause its own flush.
    if (stream->text && byte == '\n' && !PutRawByte(stream, '\r')) {
        return false;
    }
    return PutRawByte(stream, byte);
}

}  // namespace

Stream* OpenStream(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr || std::strchr("rwa", mode[0]) == nullptr) {
        return nullptr;
    }
    // The sign may stand anywhere behind the first letter, so "rb+" and "r+b" mean the same.
    const bool update = std::strchr(mode + 1, '+') != nullptr;
    auto* stream = new Stream;
    stream->text = std::strchr(mode + 1, 'b') == nullptr;
    std::uint16_t error = kOk;
    switch (mode[0]) {
        case 'r':
            error = Open(path, update ? kAccessReadWrite : kAccessRead, &stream->handle);
            stream->canRead = true;
            stream->canWrite = update;
            break;
        case 'w':
            error = Create(path, kAttrNormal, &stream->handle);
            stream->canRead = update;
            stream->canWrite = true;
            break;
        default:
            error = Open(path, update ? kAccessReadWrite : kAccessWrite, &stream->handle);
            // Only a missing file is created; any other error makes the open fail.
            if (error == kFileNotFound) {
                error = Create(path, kAttrNormal, &stream->handle);
            }
            stream->canRead = update;
            stream->canWrite = true;
            stream->append = true;
            if (error == kOk) {
                std::uint32_t end = 0;
                // Puts the position at the end already now, so that TellStream is right before the
                // first write.
                Seek(stream->handle, 0, kSeekEnd, &end);
            }
            break;
    }
    if (error != kOk) {
        delete stream;
        return nullptr;
    }
    return stream;
}

int CloseStream(Stream* stream) {
    if (stream == nullptr) {
        return -1;
    }
    bool good = Flush(stream);
    // Close stands first in the condition so that the handle is released even when the flush
    // failed. The stream is freed in both cases.
    good = Close(stream->handle) == kOk && good;
    delete stream;
    return good ? 0 : -1;
}

std::size_t ReadStream(void* buffer, std::size_t size, std::size_t count, Stream* stream) {
    if (stream == nullptr || size == 0 || count == 0 || !EnterReading(stream)) {
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t total = size * count;
    std::size_t got = 0;
    while (got < total) {
        // Bytes are counted after translation, so a CR LF pair fills one place in the caller's
        // buffer.
        const int c = GetByte(stream);
        if (c < 0) {
            break;
        }
        out[got++] = static_cast<std::uint8_t>(c);
    }
    // Only whole items count: 10 bytes with a size of 4 give 2, though the last two bytes are
    // consumed and stored.
    return got / size;
}

std::size_t WriteStream(const void* buffer, std::size_t size, std::size_t count, Stream* stream) {
    if (stream == nullptr || size == 0 || count == 0 || !EnterWriting(stream)) {
        return 0;
    }
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::size_t put = 0;
    const std::size_t total = size * count;
    while (put < total && PutByte(stream, in[put])) {
        ++put;
    }
    if (put == total && stream->append) {
        // An appending stream writes through, so that nothing of it waits behind other writers.
        Flush(stream);
    }
    // Counts the caller's bytes, without the added CRs, as soon as the buffer has taken them. A
    // write that fails later shows in StreamError and in the result of CloseStream.
    return put / size;
}

char* ReadLine(char* buffer, int size, Stream* stream) {
    if (stream == nullptr || size <= 0 || !EnterReading(stream)) {
        return nullptr;
    }
    int got = 0;
    // One place is kept for the closing zero. The LF is stored too, so a line without one was cut
    // by the size or by the end.
    while (got < size - 1) {
        const int c = GetByte(stream);
        if (c < 0) {
            break;
        }
        buffer[got++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    buffer[got] = '\0';
    // A last line without an LF is still returned; null means that no byte was stored.
    return got == 0 ? nullptr : buffer;
}

int WriteText(const char* text, Stream* stream) {
    const std::size_t length = std::strlen(text);
    // With a size of 1 the result counts characters, so it can be compared with the length even
    // when LFs grow to two bytes.
    return length == 0 || WriteStream(text, 1, length, stream) == length ? 0 : -1;
}

int SeekStream(Stream* stream, std::int32_t offset, int whence) {
    if (stream == nullptr || whence < 0 || whence > 2) {
        return -1;
    }
    if (stream->state == Stream::State::kWriting && !Flush(stream)) {
        return -1;
    }
    if (stream->state == Stream::State::kReading) {
        // Must come before the seek, or an offset from the current position would count from the
        // end of the read-ahead. After 100 of 512 bytes, an offset of 10 leads to 110.
        DropReadAhead(stream);
    }
    // With the buffer empty and no direction set, either reading or writing may follow.
    stream->state = Stream::State::kIdle;
    stream->atEnd = false;
    std::uint32_t at = 0;
    return Seek(stream->handle, offset, static_cast<std::uint8_t>(whence), &at) == kOk ? 0 : -1;
}

std::int32_t TellStream(Stream* stream) {
    if (stream == nullptr) {
        return -1;
    }
    std::uint32_t at = 0;
    if (Seek(stream->handle, 0, kSeekCurrent, &at) != kOk) {
        return -1;
    }
    // The handle is ahead of the program when reading and behind it when writing. At 512 with 412
    // bytes unread the answer is 100; with 20 bytes waiting to be written it is 532.
    if (stream->state == Stream::State::kReading) {
        at -= static_cast<std::uint32_t>(stream->length - stream->position);
    } else if (stream->state == Stream::State::kWriting) {
        at += static_cast<std::uint32_t>(stream->length);
    }
    return static_cast<std::int32_t>(at);
}

bool StreamError(Stream* stream) {
    return stream == nullptr || stream->failed;
}

// Nothing is flushed or given back here, so the handle's own position can differ from the
// stream's.
Handle StreamHandle(Stream* stream) {
    return stream == nullptr ? 0 : stream->handle;
}

}  // namespace dos
