// The viewer's smaller dialogs: Go To Page, the help text and Save As.
#pragma once

#include <cstdint>

#include "src/engine/kdxdoc.h"

// Asks for a page of the open document: 1 with the page (from 1) in *lpPage, 0 when cancelled, when
// the document has no pages or when the screen cannot be used (*lpPage is then unchanged).
std::int16_t GotoPageDialog(std::uint16_t* lpPage);

// Reads the "[Help]" section of the message file once and keeps the start of every line: nonzero
// when at least one line was found. szLine is a buffer of wSize (66) characters.
std::int16_t IndexHelpText(char* szLine, std::uint16_t wSize);
// Shows the help text in HELP_TEXT of the open help screen until Escape.
void ShowHelp();

// Copies the open document byte for byte to szDest with its progress in "SAVE_AS.AID": 1 when the
// copy is complete, 0 when it failed or was cancelled (then nothing of it is left). The source's
// position is kept.
std::int16_t SaveDocumentAs(const char* szDest, tagKdxDocument* lpDoc, const char* szSource);
