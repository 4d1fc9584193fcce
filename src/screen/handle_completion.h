// Handle completion on the input line: the speakers of this run, most recent
// first, and the function that completes the word before the cursor to one of
// their handles, TAB after TAB, before it comes back to the word as typed.
#pragma once

#include "services/sjis_text.h"

#include <array>
#include <string_view>

namespace chat3 {

// How many of the latest speakers completion remembers.
inline constexpr int RecentSpeakersKept = 64;

// A remark of `handle` (20 bytes, blank-filled) arrived: it becomes the most
// recent speaker. Runs for every remark, so it is cheap for a speaker who
// spoke last already.
void noteSpeaker(std::string_view handle);
// Forgets every speaker (a new run of the chat screen, and tests).
void clearRecentSpeakers();
// The handles completion would offer for `word` (Shift-JIS), most recent
// first, trimmed: those that start with it (ASCII letters in either case),
// never the user's own nor the member list's fixed entries.
int completionCandidates(std::string_view word, std::array<SjisText<20>, RecentSpeakersKept>& out);
// Function 49: completes the word before the cursor, or inserts blanks to
// the next tab stop where there is nothing to complete.
void completeHandle();

} // namespace chat3
