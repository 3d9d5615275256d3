// The screen source language: the text from which the compiler builds library files, and from
// which the library also reads a menu file kept on disk as text. platform/hs/README.md describes it.
#pragma once

#include <string>
#include <vector>

#include "platform/hs/model.h"

namespace hs {

struct SourceError {
    std::string file;
    int line = 0;
    std::string message;
    std::string Text() const { return file + ":" + std::to_string(line) + ": " + message; }
};

// Adds the members of one source text to `library`. Errors name the file and line; nothing is
// added to `library` from a text that has errors.
bool CompileSource(const std::string& text, const std::string& fileName, Library* library,
                   std::vector<SourceError>* errors);

// Checks what only the whole library can tell: unique member names, pictures that exist.
bool CheckLibrary(const Library& library, std::vector<SourceError>* errors);

}  // namespace hs
