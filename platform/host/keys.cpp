/*
 * Answers from one table whether a name is a key, and lists the valid names for error messages.
 */
#include "platform/host/keys.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace host {
namespace {

constexpr std::array<std::string_view, 34> kKeys = {
    "ESC", "RET", "TAB", "BAT", "UPA", "DNA", "LEA", "RIA", "CAL", "CAR", "PGU", "PGD",
    "CPU", "CPD", "HOM", "END", "INS", "DEL", "BKS", "FK1", "FK2", "FK3", "FK4", "FK5",
    "FK6", "FK7", "FK8", "FK9", "FKA", "FKB", "FKC", "+++", "---", "ALT-"};

}  // namespace

bool IsKeyboardKey(const std::string& name) {
    // The letter is checked by range, so "ALT-Q" passes while "ALT-q" and "ALT-1" fail here
    // without reaching the table.
    if (name.size() == 5 && name.rfind("ALT-", 0) == 0) {
        return name[4] >= 'A' && name[4] <= 'Z';
    }
    // The bare prefix stands in the table but is no key by itself.
    return name != "ALT-" && std::find(kKeys.begin(), kKeys.end(), name) != kKeys.end();
}

std::string KeyboardKeyList() {
    std::string list;
    for (std::string_view key : kKeys) {
        if (key != "ALT-") {
            list.append(key).append(" ");
        }
    }
    return list + "ALT-A to ALT-Z";
}

}  // namespace host
