// The part of the status module that both programs share: reading a message line from the message
// file and putting the parameters into it. Each program's copy adds its own KDXSTS_LoadMessage (which
// takes the message number from the code), KDXSTS_Message and KDXSTS_DisplayMessage.
#pragma once

#include "src/status/kdxsts.h"

// Copies the text of the first line that begins with "Message<number>=" (the rest of the line, its
// line end included, at most buffer_size - 1 characters) into buffer: 0, or KDXSTS_NOFILE /
// KDXSTS_NOLINE. The buffer is emptied first.
KDXSTATUS KDXSTS_ReadMessageLine(int number, int buffer_size, char* buffer);

// Hands a report to the hooks that are set: true when one took it (then no dialog is shown).
bool KDXSTS_HookReport(KDXSTATUS code, int format, KDXPARAM param1, KDXPARAM param2, const char* text,
                       const char* file, int line);
