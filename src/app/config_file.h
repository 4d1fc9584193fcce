// chat3.conf, the user's own settings file: its grammar (key = value lines,
// comments, [NAME] sections, quoted strings), the options before the first
// section and the host profiles after it. What a profile's values mean when
// the line is opened is left to the code that opens it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace chat3 {

// The options of the file's first part, as a missing file leaves them.
struct ConfigOptions {
    bool mentionBell = true;
    bool title = true;
    std::string notify; // a shell command in UTF-8; empty runs nothing
};

// One pair of a login: wait for `text` from the host, then send `reply`.
struct LoginStep {
    std::string text;
    std::string reply;
};

// One [NAME] section, its values in UTF-8 as written.
struct HostProfile {
    std::string name;
    std::string line;
    std::vector<LoginStep> login;
    std::string fail;
    bool reconnect = true;
    int lineNumber = 0; // where its [NAME] stands
};

struct ConfigFile {
    std::string path; // UTF-8; empty when no file was found
    ConfigOptions options;
    std::vector<HostProfile> profiles;
};

// What was read at start-up.
inline ConfigFile Configuration;

// Parses the whole text; false with "PATH:LINE: reason" (UTF-8) in `error`
// at the first line that cannot be read, `config` then left as it was.
bool parseConfigText(std::string_view text, std::string_view path, ConfigFile& config,
                     std::string& error);
// Where the file is looked for, in Shift-JIS: chat3.conf in the user's
// configuration directory; empty when there is none.
std::string configFilePath();
// Locates, reads and parses the file; a missing one leaves the defaults and
// is no error. False with the message (UTF-8) in `error`.
bool readConfigFile(ConfigFile& config, std::string& error);
// Reads the file into Configuration at start-up; a bad one ends the start.
void loadConfigFile();

} // namespace chat3
