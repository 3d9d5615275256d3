// The screen command interface: every command of the viewer and of the installer goes to the HS
// screen library through HS, and its reply is parsed into the result variables below. The results
// of one command are valid until the next command is sent: every send resets them.
#pragma once

#include <cstdint>

// The buffer handed to HSCALL; the library overwrites the command with its reply.
extern char HScommand[125];

extern std::int16_t HsRc;     // error digit of the last command, 0 = no error
extern char HsString[100];    // the value as text, at most 99 characters, trailing blanks removed
extern std::int16_t HsInt;    // integer value
extern float HsReal;          // real value
extern double HsRealD;        // real value in double precision
extern std::int16_t HsMenu;   // menu value
extern char HsName[11];       // field name of a field reference, 10 characters
extern std::int16_t HsIndex;  // element index that goes with HsName
extern char HsKey[4];         // the key that ended an input, 3 characters

// Formats a command (printf conventions) and sends it. Returns 0. A command longer than the buffer
// takes (124 characters) is not sent: HsRc is 1 and the other results are empty.
int HS(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Sends one finished command and parses the reply. Returns 0.
int HS3(const char* command);
// Parses the value of the reply that begins at position n.
int HS2(int n);
// When lc is not 0 ends str at position lc - 1; then removes trailing blanks. Returns str.
char* strtrim(char* str, int lc);
