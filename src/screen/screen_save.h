// The one reserved area into which pop-ups, dialogues and the DOS command save
// the whole screen rows they draw over, and the restore when they close. The
// message line and the alert box keep their own copies and do not use it.
#pragma once

#include <cstdint>

namespace chat3 {

inline constexpr int ScreenSaveSlots = 25;

// Screen row of the first saved row and the number of saved rows.
inline uint16_t savedFirstRow = 0;
inline uint16_t savedRowCount = 0;
// 1 while the area holds rows that have not been restored.
inline uint16_t saveActive = 0;

// Takes the 4,000-byte area at start-up; fatal when no memory is given.
void reserveScreenSave();
// Gives the area back at shutdown.
void releaseScreenSave();
// Saves `count` whole rows from `first`; nesting or more than 25 rows is fatal.
void saveRows(int first, int count);
// Puts the saved rows back; does nothing when nothing is saved.
void restoreRows();

} // namespace chat3
