// Status codes, the message file and the message dialogs.
//
// A status code (KDXSTATUS, 32 bits): bits 0-1 the kind (0 information, 1 warning, 2 error, 3 fatal),
// bits 2-14 the message number, bits 24-25 = 2 a yes/no question (bit 22: one that opens on No, below);
// the other bits name the reporting module and change nothing here. A report takes the line
// "Message<number>=" of the message file g_IniFileName, puts the parameters into its placeholders and
// shows it in the dialog of its kind.
//
// The installer uses the same module with its own dialogs (KDXSTS_SetProgram): there are no questions,
// its message number is bits 2-15, kind 0 writes into the screen already open, kind 1 is the one-line
// error message, kind 2 opens COVERICO.AID and INSERROR.AID, kind 3 COVERICO.AID and INSFATAL.AID; a
// text is shown in at most 6 lines of at most 40 characters, and "|" in a message text ends a line.
#pragma once

#include <cstdint>

typedef std::uint32_t KDXSTATUS;

// A report parameter: a number or the address of a text, depending on the format. On the original
// machine this was a 32-bit value holding either a long or a far pointer; here a pointer is 64 bits,
// so the parameter is an integer wide enough for one.
typedef std::intptr_t KDXPARAM;

// Formats: what param1 and param2 carry. "###" stands for a null text and for a placeholder that has
// no parameter.
enum : int {
    KDXSTS_FMT_VERBATIM = 1,   // the text as in the file, braces included
    KDXSTS_FMT_NUM = 2,        // number
    KDXSTS_FMT_TEXT = 3,       // text
    KDXSTS_FMT_NUM_NUM = 4,    // number, number
    KDXSTS_FMT_TEXT_TEXT = 5,  // text, text
    KDXSTS_FMT_NUM_TEXT = 6,   // number, text
    KDXSTS_FMT_TEXT_NUM = 7,   // text, number (a screen or file name and the library's return code)
};

// The kinds of a status code (bits 0-1), and a yes/no question: bits 24-25 = 2 with the kind 0.
inline constexpr KDXSTATUS KDXSTS_INFO = 0;
inline constexpr KDXSTATUS KDXSTS_WARNING = 1;
inline constexpr KDXSTATUS KDXSTS_ERROR = 2;
inline constexpr KDXSTATUS KDXSTS_FATAL = 3;
inline constexpr KDXSTATUS KDXSTS_QUESTION = 0x02000000;
// Bits that the codes carry and nothing reads: bit 26 in every code of the viewer, bit 15 in most of
// its own codes.
inline constexpr KDXSTATUS KDXSTS_VIEWER_BIT = 0x04000000;
inline constexpr KDXSTATUS KDXSTS_OWN_BIT = 0x00008000;

// The status code of message number uMessage, of a kind (or a question), from the source module
// uModule (bits 16-21), with the bits of a viewer's own code unless told otherwise.
constexpr KDXSTATUS KDXSTS_Code(unsigned uModule, KDXSTATUS kind, unsigned uMessage,
                                KDXSTATUS bits = KDXSTS_VIEWER_BIT | KDXSTS_OWN_BIT) {
    return bits | static_cast<KDXSTATUS>(uModule) << 16 | static_cast<KDXSTATUS>(uMessage) << 2 | kind;
}

// Bit 22 of a question: its Yes replaces or throws away something, so that the dialog opens on No,
// the answer that changes nothing (Enter then keeps what is there).
inline constexpr KDXSTATUS KDXSTS_NO_FIRST = 0x00400000;

// This module's own failures (returned, never reported).
// the message file did not open
inline constexpr KDXSTATUS KDXSTS_NOFILE = KDXSTS_Code(0x25, KDXSTS_ERROR, 115, KDXSTS_OWN_BIT);
// no line for the message number
inline constexpr KDXSTATUS KDXSTS_NOLINE = KDXSTS_Code(0x25, KDXSTS_ERROR, 166, 0);
// no memory for formatting
inline constexpr KDXSTATUS KDXSTS_NOMEMORY = KDXSTS_Code(0x25, KDXSTS_ERROR, 135, 0);
// the formatted text does not fit
inline constexpr KDXSTATUS KDXSTS_TOOLONG = KDXSTS_Code(0x25, KDXSTS_ERROR, 197, 0);

// The path of the message file; empty until start-up sets it (every report then finds no text).
extern char g_IniFileName[260];

// The program whose dialogs and rules the module follows: the viewer's, unless the installer says so
// before its first report.
enum : std::uint8_t { KDXSTS_VIEWER_PROGRAM = 0, KDXSTS_INSTALLER_PROGRAM = 1 };
void KDXSTS_SetProgram(std::uint8_t bProgram);

// Reports a status: loads, formats and shows its message. The viewer's copy returns 3 when the
// message was not found (an empty dialog of the code's kind is still shown), 2 when a question was
// answered No, else 0. The installer's copy returns 1 when the message was not found, else 0.
// version_id is not shown (callers pass "").
unsigned KDXSTS_Message(KDXSTATUS code, const char* version_id, int format, KDXPARAM param1, KDXPARAM param2);
// The text of the message of stat into buffer (at most buffer_size characters, line end included): 0,
// or KDXSTS_NOFILE / KDXSTS_NOLINE.
KDXSTATUS KDXSTS_LoadMessage(KDXSTATUS stat, int buffer_size, char* buffer);
// Puts the parameters into the placeholders of the text in buffer: 0, or KDXSTS_NOMEMORY /
// KDXSTS_TOOLONG with buffer unchanged.
KDXSTATUS KDXSTS_FormatMessage(int format, KDXPARAM param1, KDXPARAM param2, int buffer_size, char* buffer);
// Shows a text in the dialog of the code's kind: 0, or 2 for the answer No. file and line are given by
// internal consistency checks only (a null file is an ordinary report).
unsigned KDXSTS_DisplayMessage(KDXSTATUS code, const char* text, const char* version, const char* file,
                               int line);

// Whether the screen library and the graphics mode are up, so that a dialog can be seen. While they
// are not (the viewer's start-up says when they are, and its shutdown when they are gone again), a
// report is printed to standard output, "\n\t<text>\n" like start-up's own messages, and needs no
// answer (a question counts as No). Up unless told otherwise. (The viewer's copy only.)
void KDXSTS_SetScreenUp(std::uint8_t bUp);

// Reports without the screen library, for programs and tests that run without it: while a hook is
// set, KDXSTS_Message loads and formats the message as for its dialog and hands it to the hook instead
// of showing a dialog; KDXSTS_DisplayMessage (internal consistency checks) does the same with its text.
// A question then counts as answered No (2). A null hook brings the dialogs back. (Both copies.)
//
// The text hook gets the code and the text (without its line end; "" when the message was not found).
typedef void (*KDXSTS_TEXTHOOK)(KDXSTATUS code, const char* lpszText, void* lpContext);
void KDXSTS_SetTextHook(KDXSTS_TEXTHOOK pfnHook, void* lpContext);
// The report hook gets everything the report was given.
struct KDXSTS_REPORT {
    KDXSTATUS code;
    int format;  // 0 for a consistency check shown through KDXSTS_DisplayMessage
    KDXPARAM param1;
    KDXPARAM param2;
    const char* lpszText;  // as the dialog would show it, without its line end
    const char* lpszFile;  // the consistency check's source file, else null
    int iLine;
};
typedef void (*KDXSTS_REPORTHOOK)(const KDXSTS_REPORT* lpReport, void* lpContext);
void KDXSTS_SetReportHook(KDXSTS_REPORTHOOK pfnHook, void* lpContext);

// The message number of a code in the viewer's copy (bits 2-14).
inline int KDXSTS_MessageNumber(KDXSTATUS code) {
    return static_cast<int>((code >> 2) & 0x1FFF);
}
// The message number of a code in the installer's copy (bits 2-15).
inline int KDXSTS_InstallerMessageNumber(KDXSTATUS code) {
    return static_cast<int>((code & 0xFFFF) >> 2);
}
