// The installer's status module: the interface of src/status/kdxsts.h, with the installer's dialogs.
//
// Differences from the viewer's copy: the message number is bits 2-15 of the code; there are no
// questions; kind 0 writes into the screen already open, kind 1 is the one-line error message, kind 2
// opens COVERICO.AID and INSERROR.AID, kind 3 COVERICO.AID and INSFATAL.AID. A text is shown in at
// most 6 lines of at most 40 characters; "|" in a message text ends a line. KDXSTS_Message returns
// 1 when the message was not found, else 0.
#pragma once

#include "src/status/kdxsts.h"

// The message number of a code in the installer's copy (bits 2-15).
inline int INSSTS_MessageNumber(KDXSTATUS code) {
    return static_cast<int>((code & 0xFFFF) >> 2);
}
