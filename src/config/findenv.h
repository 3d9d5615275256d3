// The master environment: the environment block of the first command interpreter, found by walking
// DOS's chain of memory control blocks. A variable appended here is seen by every program the
// command interpreter starts afterwards, without a reboot. Linked into the installer and the viewer.
#pragma once

#include <cstdint>

// Size in bytes of the master environment block found by the last search; 0 when none was found.
extern std::uint16_t g_wSizeEnvSpace;

// The segment of the master environment's data, or 0 when there is none; its size in bytes is stored
// through lpwSize.
std::uint16_t LocateGlobalEnv(std::uint16_t* lpwSize);

// The value of a variable (the character after its "="), or null when the variable or the master
// environment is missing. For the name "end", when no such variable exists: the empty string that
// closes the environment, where a new variable is appended.
char* GetGlobalEnv(const char* lpVarName);

// Appends a string NAME=value to the master environment: 0 appended, 1 no master environment,
// 2 not enough room, 3 no "=" in the string, 4 the variable exists already (nothing is changed).
int PutGlobalEnv(char* lpString);
