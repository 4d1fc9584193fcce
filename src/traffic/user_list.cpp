// The host's user list and the ID commands. The capture reads the host's
// answer to "/U" line by line as the receive path completes it; it never
// changes what happens to the line afterwards.
#include "traffic/user_list.h"

#include "app/command_line.h"
#include "app/environment.h"
#include "screen/input_line.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "screen/screen_save.h"
#include "services/service_layer.h"

#include "traffic/member_list.h"
#include "traffic/send_path.h"
#include <algorithm>
#include <string>

namespace chat3 {

namespace {

// Converted with sj() and compared with a whole word in captureUserList, so an answer counts as
// empty only when its first word is exactly this text.
constexpr std::string_view NoUsersText = "◆該当するユーザーはいません◆";
constexpr int UserListFunction = 31;
constexpr int IdCommandFunction = 32;
// The "入力" box: three rows from row 21, nine columns with its frame.
constexpr int CommandBoxRow = 21;
constexpr int CommandBoxHeight = 3;
// With nine columns the rightmost start is 80 - 9 + 1 = 72, and the box then covers columns 72 to
// 80.
constexpr int CommandBoxWidth = 9;
constexpr int CommandFieldBytes = 6;

// An ID field filled with zero bytes means the member has no ID; a single other byte is enough to
// count as one.
bool hasId(const MemberEntry& entry) {
    return std::any_of(entry.userId.begin(), entry.userId.end(), [](char c) { return c != 0; });
}

// Appends a listed user; the handle keeps the first 20 bytes that hold
// whole characters and is blank-filled.
void appendListedUser(std::string_view id, std::string_view rest) {
    // Entries are counted from 1, so memberCount + 1 is the first free place. The caller must have
    // checked the capacity, and the count goes up only once the entry is complete.
    MemberEntry& entry = MemberList.entry(MemberList.memberCount + 1);
    // Clears what an earlier list left here. The copy below has no bound of its own and relies on
    // isValidId having fixed the ID at 8 bytes.
    entry.userId.fill(0);
    std::copy(id.begin(), id.end(), entry.userId.begin());
    std::string_view handle = sjis::prefixWithin(sjis::trim(rest), MemberHandleSize);
    entry.handle.fill(' ');
    std::copy(handle.begin(), handle.end(), entry.handle.begin());
    ++MemberList.memberCount;
}

// The command of item 4: edited in a small box above the function's label.
bool editUserListCommand(int column, ShortText& command) {
    // The box must stay on the screen even when the label is at the far right.
    column = std::clamp(column, 1, 80 - CommandBoxWidth + 1);
    // Paired with restoreRows below, which runs for an accepted and a cancelled edit alike, so the
    // rows under the box come back either way.
    saveRows(CommandBoxRow, CommandBoxHeight);
    dialogueBox(sj("入力"), CommandBoxRow, column, CommandBoxHeight, CommandBoxWidth);
    services::setPrintPosition(CommandBoxRow + 1, column + 1);
    FieldValue = ShortText("/U ");
    FieldRecall = ShortText("/U ");
    bool accepted = editField(CommandFieldBytes);
    restoreRows();
    // After a cancelled edit the caller's command stays untouched.
    if (accepted) command = FieldValue;
    return accepted;
}

} // namespace

bool isValidId(std::string_view word) {
    // The length test comes first because the code below takes exactly five bytes from offset 3
    // and reads number[0].
    if (word.size() != 8) return false;
    // Four double-byte characters also make 8 bytes; this loop turns such a word away.
    for (std::size_t i = 0; i < word.size(); ++i)
        if (sjis::charLength(word, i) != 1) return false;
    std::string_view number = word.substr(3);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // "ABC12345" passes here with "12345" and "ABC-1234" passes on the next line with "-1234";
    // "ABC1-234" fails both tests, since the minus may only stand first.
    if (std::all_of(number.begin(), number.end(), digit)) return true;
    return number[0] == '-' && std::all_of(number.begin() + 1, number.end(), digit);
}

// Works as a small state machine: armed, it skips lines until the header or the "no users" answer;
// reading, it adds one member per line until a line does not fit or the list is full.
void captureUserList(std::string_view line) {
    UserListStateRecord& state = UserListState;
    if (state.captureState == CaptureArmed) {
        std::string_view rest = line;
        // Each takeWord call removes a word from the front of rest, so the order of the calls
        // decides which column is read.
        std::string_view first = sjis::takeWord(rest);
        static const std::string noUsers = sj(NoUsersText);
        if (first == noUsers) {
            // The old member list survives this answer, because it is emptied only when the header
            // arrives.
            state.captureState = CaptureOff;
            return;
        }
        // The second and third words are dropped; the header is recognised by its fourth word
        // alone. A line that fails the test leaves the capture armed for the next one.
        sjis::takeWord(rest);
        sjis::takeWord(rest);
        if (sjis::takeWord(rest) == "HANDLE") {
            resetMemberList();
            state.captureState = CaptureReading;
        }
        return;
    }
    if (state.captureState != CaptureReading) return;
    // Must come before the append, which writes to entry memberCount + 1. Users beyond the
    // capacity are not taken.
    if (MemberList.memberCount >= MemberListCapacity) {
        state.captureState = CaptureOff;
        return;
    }
    std::string_view rest = line;
    sjis::takeWord(rest);
    sjis::takeWord(rest);
    std::string_view id = sjis::takeWord(rest);
    // The ID is the third word of a user line. The first line without a valid one marks the end of
    // the list and is not stored itself.
    if (!isValidId(id)) {
        state.captureState = CaptureOff;
        return;
    }
    appendListedUser(id, rest);
}

void userListCommand() {
    prepareForPopup();
    ScreenPosition anchor = labelPosition(UserListFunction);
    int item = choiceMenu1(sj("/U /U_1 /U_2 入力"), sj("選択"), anchor);
    if (item == 0) return;
    ShortText command;
    switch (item) {
    case 1: command = ShortText("/U"); break;
    case 2: command = ShortText("/U 1"); break;
    case 3: command = ShortText("/U 2"); break;
    default:
        // Cancelling the edit returns before the capture is armed, so its state stays as it was.
        if (!editUserListCommand(anchor.column, command)) return;
        break;
    }
    // Armed before sending, so that the capture is already waiting when the first line of the
    // answer comes in.
    UserListState.captureState = CaptureArmed;
    UserListState.lastChosenIdItem = 1;
    sendLine(command);
}

void idCommand() {
    UserListStateRecord& state = UserListState;
    bool anyId = false;
    // A member list may hold handles without IDs, so a count above zero is not enough; at least
    // one entry must have an ID.
    for (int n = 1; n <= MemberList.memberCount; ++n) anyId = anyId || hasId(MemberList.entry(n));
    if (!anyId) {
        showAlert(sj("ＩＤが登録されていません"));
        return;
    }
    prepareForPopup();
    ScreenPosition anchor = labelPosition(IdCommandFunction);
    int kind = choiceMenu1(sj("/SEND /PROF IDのみ"), sj("選択"), anchor);
    if (kind == 0) return;
    // For the third item the prefix is empty and the ID is typed alone.
    std::string_view prefix = kind == 1 ? "/SEND " : kind == 2 ? "/PROF " : "";

    beginList(sj("ＩＤ選択"), anchor);
    int items = 0;
    // Stops at IdItemsMax items, the size of idItemMap, even when more members have IDs.
    for (int n = 1; n <= MemberList.memberCount && items < IdItemsMax; ++n) {
        const MemberEntry& entry = MemberList.entry(n);
        if (!hasId(entry)) continue;
        ShortText item(entry.idText());
        item.append(" ");
        item.append(entry.handleText());
        addItem(item);
        // Members without an ID are skipped, so item and member numbers drift apart: with IDs only
        // at members 1 and 3, item 2 stands for member 3 and is kept at index 1.
        state.idItemMap[static_cast<std::size_t>(items)] = static_cast<uint8_t>(n);
        ++items;
    }
    // The remembered item may lie beyond a list that is now shorter. The check for an ID at the
    // top guarantees items >= 1, which clamp needs for a valid range.
    int initial = std::clamp<int>(state.lastChosenIdItem, 1, items);
    if (!runList(initial)) return;
    int chosen = chosenIndex();
    if (chosen < 1 || chosen > items) return;
    state.lastChosenIdItem = static_cast<uint16_t>(chosen);
    typeIdCommand(prefix, state.idItemMap[static_cast<std::size_t>(chosen - 1)]);
}

// Replaces the type-ahead text and sends nothing: "/SEND " with ID "ABC12345" gives "/SEND
// ABC12345 ", ready for the rest of the line.
void typeIdCommand(std::string_view prefix, int member) {
    ShortText typed(prefix);
    typed.append(MemberList.entry(member).idText());
    typed.append(" ");
    services::TypeAheadText = typed;
}

} // namespace chat3
