// Login steps: after every open of the line, wait for each text from the
// host and answer it with its reply, and watch for the text with which the
// host refuses the login. The receive path hands over every whole line while
// a login runs; the send path sends the replies, which are never shown,
// logged or kept anywhere a user could find them again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chat3 {

// One pair, in Shift-JIS: wait for `text`, then send `reply` and CR. A reply
// read from a file names the file instead (`replyFile`, an absolute path).
struct LoginPair {
    std::string text;
    std::string reply;
    std::string replyFile;
};

struct LoginScript {
    std::vector<LoginPair> steps;
    std::string fail; // Shift-JIS; empty watches for nothing
};

// The login of the profile in use; empty without one.
inline LoginScript Login;
// True while a login runs and the receive path must hand it its lines.
inline bool LoginWatching = false;

// Each step waits this long for its text at most.
constexpr int LoginStepMilliseconds = 30'000;

// True when `text` stands at the end of the unfinished host line, blanks
// after it ignored; a match never begins on the second byte of a character.
bool loginTextEndsLine(std::string_view text, std::string_view unfinished);
// True when `text` stands anywhere in a whole host line.
bool loginTextInLine(std::string_view text, std::string_view line);

// The first line of a reply file, its line end dropped. The file must be a
// regular file of the user's own that nobody else may read or write; false
// with the reason (UTF-8) otherwise.
bool readReplyFile(const std::string& path, std::string& line, std::string& why);
// At start: every reply file of the login can be used, else the start ends
// with the file's path and the reason.
void checkLoginReplyFiles();

// The line was opened: the login starts from its first step.
void beginLogin();
// The receive path's whole host line, while LoginWatching is set.
void noteLoginLine(std::string_view line);
// At the input line's idle pass: the unfinished line looked at, a reply sent,
// a time-out or the host's refusal acted on.
void serviceLogin();
// Monotonic milliseconds at which the login next has something due, -1 for none.
int64_t loginDue();

} // namespace chat3
