// What the fuzz targets share: a stand-in machine of their own process in a fresh folder under the
// system's temporary directory, removed when the process ends, so that a run (or each of the many
// processes of a -fork or -jobs run) leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsupport {

// Boots the machine once (C: is the folder "c" of it, with the folders given made under it) and
// returns its host folder. `extraIni` is added to its machine.ini.
const std::string& Machine(const std::vector<std::string>& folders = {}, const std::string& extraIni = "");
// The host folder of C:.
std::string DriveC();
// Writes bytes into the host file `path`.
void WriteHostFile(const std::string& path, const std::uint8_t* data, std::size_t size);
// Removes `folder` (and everything in it) when the process ends.
void RemoveAtExit(const std::string& folder);

}  // namespace fuzzsupport
