// The C library's buffered streams (fopen, fread, fgets, ...) over DOS handles, with DOS paths.
// Text mode ("t" or no "b") turns CR LF into LF on reading and LF into CR LF on writing; binary mode
// ("b") passes bytes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/dos.h"

namespace dos {

struct Stream;

Stream* OpenStream(const char* path,
                   const char* mode);  // fopen: "r", "w", "a", "r+", "w+", "a+" with "b"/"t"
int CloseStream(Stream* stream);       // fclose: 0, or -1 when a write failed
std::size_t ReadStream(void* buffer, std::size_t size, std::size_t count, Stream* stream);
std::size_t WriteStream(const void* buffer, std::size_t size, std::size_t count, Stream* stream);
char* ReadLine(char* buffer, int size, Stream* stream);           // fgets
int WriteText(const char* text, Stream* stream);                  // fputs
int SeekStream(Stream* stream, std::int32_t offset, int whence);  // fseek
std::int32_t TellStream(Stream* stream);                          // ftell
bool StreamError(Stream* stream);                                 // ferror
Handle StreamHandle(Stream* stream);                              // fileno

}  // namespace dos
