// Files that hold a secret (a password for a login step): read only when
// they are the user's own and closed to everyone else, as ssh treats a
// private key, and never followed through a symbolic link.
#pragma once

#include <string>

namespace chat3::services {

// The first line of the file at `path`, its line end dropped. False with the
// reason (UTF-8) when the file cannot be opened, is no regular file, belongs
// to another user or may be read or written by others.
bool readSecretLine(const std::string& path, std::string& line, std::string& why);
// Overwrites a text that held a secret before it is let go.
void wipeSecret(std::string& text);

} // namespace chat3::services
