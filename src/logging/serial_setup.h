// Opening and closing the serial line so that a connection made before the
// program started survives it, and the line-speed choice of the settings menu.
#pragma once

#include "services/sjis_text.h"

#include <cstdint>

namespace chat3 {

// 1 when no parent program shares the line; only then is the line touched.
inline uint16_t OutermostUser = 0;
// 1 from openLine() until closeLine().
inline uint16_t LineSetUp = 0;

// True while the line is down (it ended, or could not be opened again):
// lines the user enters are kept, not sent.
bool lineDown();

// Opens the line on the configured port and speed (or as the parent left it).
void openLine();
// Closes the line keeping DTR and RTS up and puts the port back as found.
void closeLine();
// Closes and opens the line again; false when it cannot be opened and stays down.
bool reopenLine();
// Tells the user how a reopening went: "回線を再接続しました" or why not.
void reportReopen(bool reopened);
// Function 47: opens the line again, after it dropped or at any time.
void reconnectLine();
// The title of the speed list for the configured port.
ShortText lineSpeedTitle();
// Item of the speed list that shows a stored speed (1..5).
int lineSpeedItem(uint16_t speed);
// The speed item `item` (1..5) stands for.
uint16_t lineSpeedOfItem(int item);
// Settings menu item 通信速度: choose a speed and reopen the line with it.
void chooseLineSpeed();

} // namespace chat3
