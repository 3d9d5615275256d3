// What `pagelot --version` says: this pagelot's version and the libraries it was built with.
#pragma once

#include <string>

namespace pagelot {

// "pagelot 1.0" and a line for the libraries, each with the version of its headers (and of the
// library loaded, when that differs).
std::string VersionText();

}  // namespace pagelot
