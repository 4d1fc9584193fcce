// Remarks addressed to the user and what the program does to get the user's
// attention for them: the bell, the count in the terminal's title, the
// user's notify command, and the list of the latest such remarks (function
// 48) from which the back-scroll view opens at one of them.
#pragma once

#include "services/clock.h"
#include "services/sjis_text.h"
#include "traffic/receive_path.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace chat3 {

inline constexpr int AddressedRemarksKept = 100;

struct AddressedRemark {
    services::TimeOfDay time;
    HandleText handle;        // 20 bytes, blank-filled
    LineText text;            // the remark after the handle
    uint64_t backlogLine = 0; // number of its first stored line (back_scroll)
};

struct AddressedRemarksRecord {
    std::array<AddressedRemark, AddressedRemarksKept> remarks{};
    int newest = -1; // index of the newest, -1 when none
    int count = 0;
    int sinceKey = 0; // addressed remarks since the user's last key
};
inline constinit AddressedRemarksRecord AddressedRemarks;

// Once the terminal and chat3.conf are set up: the title, and the key
// watch that resets its count.
void startAttention();
// A remark addressed to the user has been shown and stored from back-scroll
// line `backlogLine` on: ring, count, notify and keep it.
void noteAddressedRemark(std::string_view handle, std::string_view text, uint64_t backlogLine);
// The user pressed a key: the title's count starts again.
void noteUserAttention();
// Collects notify commands that ended; called between keys.
void serviceAttention();
// The remark `age` places back from the newest (0 = newest).
const AddressedRemark& addressedRemark(int age);
// The list line of a remark: "HH:MM handle text", cut to `width` columns.
std::string addressedRemarkLine(const AddressedRemark& remark, int width);
// Function 48, "自分宛て": the list of addressed remarks, newest first; Enter
// opens the back-scroll view at the remark chosen.
void addressedRemarksList();

} // namespace chat3
