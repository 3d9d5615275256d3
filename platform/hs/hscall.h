// The HS screen library's single entry.
//
// The buffer holds one command text ended by the byte 0x01 (at most 125 bytes in all); the library
// carries it out and writes its reply into the same buffer: status '0' (a value), '1' (input ended
// by a key) or '2' (an error, with its digit), then the type letter and the value, ended by 0x01.
// See platform/hs/README.md for the commands, the reply digits and the library files.
#pragma once

extern "C" void HSCALL(char* buffer);
