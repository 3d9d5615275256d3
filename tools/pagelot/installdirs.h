// Where pagelot finds the files it ships with: the installation disk (the viewer, the installer, their
// screens and messages) and the viewer's message file, whose texts its reports use.
//
// An installed pagelot (PREFIX/bin/pagelot) takes them from PREFIX/lib/pagelot/disk, wherever PREFIX
// is, so that an installation under any prefix, or a package unpacked anywhere, runs as it is. A pagelot
// run from its build tree takes them from that tree.
#pragma once

#include <filesystem>
#include <vector>

namespace pagelot {

// The installation disk's folder (it may not exist when the disk was not built).
std::filesystem::path InstallationDisk();

// The text plug-in (pagelot-text.so).
std::filesystem::path TextPluginFile();

// The PDF plug-in (pagelot-pdf.so).
std::filesystem::path PdfPluginFile();

// The server plug-in of pagelot serve (pagelot-serve.so).
std::filesystem::path ServePluginFile();

// The message files to try for the reports' texts, best first.
std::vector<std::filesystem::path> MessageFileCandidates();

}  // namespace pagelot
