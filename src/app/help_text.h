// The long help of `chat3 --help` and the version line of `chat3 --version`,
// for a newcomer on a Linux terminal; the short usage text of "?" stays with
// the command line.
#pragma once

#include <string>
#include <string_view>

namespace chat3 {

// What the command line asks to be printed instead of starting.
enum class PrintRequest { None, Usage, Help, Version };
// "--help" or "--version" as a word of the command line asks for the help or
// the version (the first of them counts); otherwise a trailing "?" asks for
// the usage text.
PrintRequest printRequest(std::string_view commandLine);
// Every option, the environment variables, the files and where they are
// looked for, and the keys worth knowing; Shift-JIS with LF line ends.
std::string helpText();
// "chat3 VERSION" and LF.
std::string versionText();

} // namespace chat3
