// The host traffic of the flood benchmark: a chat room's lines as a real host
// writes them, in Shift-JIS for chat3 and in UTF-8 for the baseline.
#pragma once

#include <string>

namespace chat3::bench {

struct Flood {
    std::string shiftJis; // CR LF lines, as the line delivers them to chat3
    std::string utf8;     // the same lines as a UTF-8 terminal shows them
    int lines = 0;
    std::string endMark; // ASCII text of the last line, looked for on the screen
};

// `lines` lines: remarks of 30 speakers (Japanese and ASCII), about 5 % command
// replies, some lines longer than 79 columns, each remark with its time stamp;
// the last line is a host notice carrying the end mark.
Flood makeFlood(int lines, unsigned seed);

// `lines` short remarks as a chat room mostly has them, 20 to 40 bytes of
// Shift-JIS each ("[20:13:hanako]今日は寒いですね"), from 30 speakers; the last
// line is a host notice carrying the end mark.
Flood makeShortRemarks(int lines, unsigned seed);

} // namespace chat3::bench
