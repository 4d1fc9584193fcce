// The send path: one line at a time to the host with a CR, the host's echo of
// it swallowed, and in offline mode the line fed back as the user's own remark.
#pragma once

#include "services/sjis_text.h"

#include <cstdint>
#include <string_view>

namespace chat3 {

// The line last handed to sendLine, without line end (CR LF only while the
// echo is being matched).
inline constinit SjisText<258> LastSentLine;
// Seconds to wait for the next echoed byte: 5, or 2 after an echo that never came.
inline uint16_t echoTimeout = 5;

// Transmits a line followed by CR and swallows its echo.
void sendLine(std::string_view line);
// sendLine, then waits until the host's next line has arrived; false when the
// user pressed ESC meanwhile.
bool sendLineAndWait(std::string_view line);
// Sends a reply of a login step and CR, after what the host is sending was
// shown: no echo is matched and nothing of it is kept.
void sendLoginReply(std::string_view reply);
// The offline form of sendLine: the line comes back at once as a remark.
void offlineEcho();

} // namespace chat3
