// The text-file view over rows 1..14 (separator on row 15): opening a file
// through the file selector or as help, paging, searching, quoting the top
// line, and sending the file to the host line by line.
#pragma once

#include <cstdint>
#include <string_view>

namespace chat3 {

inline constexpr int TextViewRows = 14;
inline constexpr int TextViewSeparatorRow = 15;

struct TextViewRecord {
    // File lines shown from row 1 down (0..14).
    uint16_t textViewLines = 0;
    // 0: the file position is just after the last shown line; 1: just before the first.
    uint16_t textViewAtTop = 0;
    // 1 when the view came from the file selector; closing returns there.
    uint16_t textViewFromSelector = 0;
};

inline constinit TextViewRecord TextView;

// Function 14: choose a file with the selector and show it.
void openFileView();
// Function 15: send the viewed file from its top line on, paced by the host.
void sendViewedFile();
// Functions 16..22 while the text-file view is open (viewMode TextFile).
void textViewFunction(int function);
// Function 29: CHAT3.HLP, or CHAT3.KEY when there is no help file.
void showHelp();

// Opens a file into the view; false when it cannot be opened or is no text.
bool openTextView(std::string_view path);
// Ends the view: back to the display area and the chosen layout.
void closeTextView();
// Forgets the view without drawing (a window layout was chosen over it).
void forgetTextView();
// Twelve lines back or forward at once (the mouse's page clicks).
void textViewPage(bool backwards);

// The inner operations of the view.
bool isTextFile();
void fillTextView();
void textViewToStart();
void textViewToEnd();
void textViewBack();
void textViewForward();
void sendTextFile();
void searchTextFile(std::string_view text);

} // namespace chat3
