// The window registry: slots given to speakers, window titles, the layouts
// and how every layout is rebuilt from the slot histories.
#include "screen/screen_map.h"
#include "windows/window_menus.h"
#include "windows_test_support.h"

#include <vector>

using namespace chat3;
using namespace chat3::testing;

namespace {

using WindowRegistry = WindowsTest;

TEST_F(WindowRegistry, GeometryOfEveryLayoutEndsAtRow21) {
    struct Case {
        int count, n, titleRow, lines;
    };
    // Each window takes one title row plus its text lines. With two windows, rows 1 to 11 belong
    // to the first (title and 10 lines) and rows 12 to 21 to the second (title and 9).
    const Case cases[] = {{2, 1, 1, 10}, {2, 2, 12, 9}, {3, 1, 1, 6}, {3, 3, 15, 6},
                          {5, 2, 5, 3},  {5, 5, 17, 4}, {7, 1, 1, 2}, {7, 7, 19, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(windowTitleRow(c.count, c.n), c.titleRow) << c.count << "/" << c.n;
        EXPECT_EQ(windowTextLines(c.count, c.n), c.lines) << c.count << "/" << c.n;
    }
    for (int count : {2, 3, 5, 7})
        EXPECT_EQ(windowTitleRow(count, count) + windowTextLines(count, count), 21) << count;
}

TEST_F(WindowRegistry, TwoWindowsFirstSpeakerOwnsWindowOneOthersShareTheCatchAll) {
    chooseMultiLayout(2);
    EXPECT_EQ(rowText(12).substr(0, 1 + CatchAll.size()), " " + CatchAll);

    // The return value of remark is the window that shows the line.
    EXPECT_EQ(remark("taro", "hello"), 1);
    EXPECT_EQ(rowText(1).substr(0, 6), " taro ");
    EXPECT_EQ(attributeAt(1, 2), services::EmphasisAttribute);
    // The title " taro " has the name in columns 2 to 5, so column 7 already lies outside it and
    // must be back to the normal attribute.
    EXPECT_EQ(attributeAt(1, 7), services::NormalAttribute);
    EXPECT_EQ(rowTrimmed(2), Marker + "hello");

    // The second speaker gets a slot, but window 2 is the catch-all in this layout. The line
    // therefore carries the name in front, which window 1 does not need.
    EXPECT_EQ(remark("hanako", "hi"), 2);
    EXPECT_EQ(rowTrimmed(13), Marker + "hanako>hi");
    EXPECT_EQ(rowTrimmed(2), MarkerBlank + "hello"); // the marker moved on

    // The catch-all window has 9 text lines, rows 13..21; its title stays.
    for (int i = 1; i <= 12; ++i) notice("line " + std::to_string(i));
    for (int row = 13; row <= 21; ++row)
        EXPECT_EQ(rowTrimmed(row), MarkerBlank + "line " + std::to_string(row - 9)) << row;
    EXPECT_EQ(rowText(12).substr(0, 1 + CatchAll.size()), " " + CatchAll);
    EXPECT_EQ(rowTrimmed(2), MarkerBlank + "hello"); // window 1 untouched
}

TEST_F(WindowRegistry, SwitchingLayoutsRebuildsEveryWindowFromTheHistories) {
    chooseMultiLayout(2);
    // Collects the expected lines in order of arrival. Speaker 1 is left out because it owns
    // window 1 in the two-window layout.
    std::vector<std::string> catchAll2; // what the 2-window catch-all receives
    for (int i = 1; i <= 12; ++i) remark("s1", "s1-" + std::to_string(i));
    for (int round = 1; round <= 3; ++round) {
        for (int n = 2; n <= 8; ++n) {
            std::string name = "s" + std::to_string(n);
            std::string text = name + "-" + std::to_string(round);
            remark(name, text);
            catchAll2.push_back(name + ">" + text);
        }
        notice("notice " + std::to_string(round));
        catchAll2.push_back("notice " + std::to_string(round));
    }
    // These two remarks tell the catch-all histories apart. With two windows both belong to the
    // catch-all, but with seven, s3 has window 3 while s7 has none.
    remark("s7", "last7");
    catchAll2.push_back("s7>last7");
    remark("s3", "late3");
    catchAll2.push_back("s3>late3");

    chooseMultiLayout(7);
    for (int n = 1; n <= 6; ++n) {
        std::string name = "s" + std::to_string(n);
        // With seven windows each one takes three rows, so the titles stand on rows 1, 4, 7 and so
        // on up to 16 for window 6.
        int title = (n - 1) * 3 + 1;
        EXPECT_EQ(rowTrimmed(title), " " + name) << n;
        // Two text lines fit, so each window shows the last two remarks of its speaker. For s3 the
        // late remark pushes out the second round.
        std::string first = n == 1 ? "s1-11" : n == 3 ? "s3-3" : name + "-2";
        std::string second = n == 1 ? "s1-12" : n == 3 ? "late3" : name + "-3";
        EXPECT_EQ(rowTrimmed(title + 1), MarkerBlank + first) << n;
        EXPECT_EQ(rowTrimmed(title + 2), MarkerBlank + second) << n;
    }
    // Window 7 shows what the 7-window catch-all received last: speakers 7
    // and up and the lines without a speaker.
    EXPECT_EQ(rowTrimmed(19), " " + CatchAll.substr(0, CatchAll.size() - 1));
    EXPECT_EQ(rowTrimmed(20), MarkerBlank + "notice 3");
    // The remark "late3" arrived after "last7" but is absent here, because the seven-window
    // catch-all keeps its own history and s3 never entered it.
    EXPECT_EQ(rowTrimmed(21), MarkerBlank + "s7>last7");

    chooseMultiLayout(2);
    // A speaker's history keeps ten lines, so of twelve remarks rows 2 to 11 show s1-3 to s1-12.
    for (int row = 2; row <= 11; ++row)
        EXPECT_EQ(rowTrimmed(row), MarkerBlank + "s1-" + std::to_string(row + 1)) << row;
    // The nine rows show the end of the collected list: with its 26 lines, row 13 takes index 17
    // and row 21 takes index 25, the last.
    for (int row = 13; row <= 21; ++row)
        EXPECT_EQ(rowTrimmed(row), MarkerBlank + catchAll2[catchAll2.size() - 22 + row]) << row;
    // A redraw shows no marker.
    for (int row = 1; row <= 21; ++row)
        EXPECT_EQ(rowText(row).find(Marker), std::string::npos) << row;
}

TEST_F(WindowRegistry, ChoosingTheLayoutInForceRedrawsNothing) {
    chooseMultiLayout(3);
    services::setPrintPosition(3, 10);
    // Writes over the screen without touching any history. A redraw would wipe this text, so
    // finding it afterwards proves that none took place.
    services::printText("scribble");
    chooseMultiLayout(3);
    EXPECT_EQ(rowText(3).substr(9, 8), "scribble");
}

TEST_F(WindowRegistry, EmptyHistoryLinesLeaveNoGap) {
    storeHistoryLine(1, FittedText("one"));
    storeHistoryLine(1, FittedText(""));
    storeHistoryLine(1, FittedText("two"));
    // The lines were stored straight into slot 1, without a remark, so the handle is set by hand
    // to give the window its speaker.
    WindowSlots[1].handle.assign(handle20("a"));
    chooseMultiLayout(2);
    EXPECT_EQ(rowTrimmed(2), MarkerBlank + "one");
    EXPECT_EQ(rowTrimmed(3), MarkerBlank + "two");
    // Three lines were stored, but the empty one takes up no position, so the next line follows
    // directly behind "two".
    EXPECT_EQ(NextLinePosition[1], 3);
}

TEST_F(WindowRegistry, RegistrationStopsWhenFullOrSwitchedOff) {
    // Newcomers get the lowest free slot, here 1 to 20 in turn. After that 0 means that there is
    // no slot for the speaker.
    for (int n = 1; n <= 20; ++n) EXPECT_EQ(lookupSlot(handle20("p" + std::to_string(n))), n);
    EXPECT_EQ(lookupSlot(handle20("p21")), 0);
    EXPECT_EQ(lookupSlot(handle20("p7")), 7); // the same speaker is found again
    // A line without a speaker must not claim a slot, nor match one that is empty.
    EXPECT_EQ(lookupSlot(""), 0);
    // A slot freed in the middle takes the next newcomer; a speaker kept after
    // it is still found where it is, not registered a second time.
    WindowSlots[5].handle.clear();
    // The lookup has to search the whole registry before it uses the gap at slot 5. Stopping at
    // the first empty slot would register p7 twice and split its history.
    EXPECT_EQ(lookupSlot(handle20("p7")), 7);
    EXPECT_EQ(lookupSlot(handle20("p22")), 5);
    EXPECT_EQ(lookupSlot(handle20("p23")), 0);

    clearSpeakerSlots();
    lookupSlot(handle20("kept"));
    // With the setting off, unknown speakers are turned away with 0, while those already
    // registered are still found.
    EnvironmentRecord.autoRegister = 0;
    EXPECT_EQ(lookupSlot(handle20("newcomer")), 0);
    EXPECT_EQ(lookupSlot(handle20("kept")), 1);
}

TEST_F(WindowRegistry, ASpeakerIsFoundWhereverTheSlotsMovedIt) {
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(lookupSlot(handle20("speaker" + std::to_string(n))), n);
    moveSlotRecordToFront(3); // 3 1 2 4
    EXPECT_EQ(lookupSlot(handle20("speaker3")), 1);
    EXPECT_EQ(lookupSlot(handle20("speaker1")), 2);
    removeSlot(2); // 3 2 4
    EXPECT_EQ(lookupSlot(handle20("speaker2")), 2);
    EXPECT_EQ(lookupSlot(handle20("speaker4")), 3);
    EXPECT_EQ(lookupSlot(handle20("speaker1")), 4); // registered again, at the end
    // Unlike removeSlot, this leaves the later slots in place. The order was 3 2 4 1, so speaker2
    // is still found in slot 2 and speaker3 is found or registered in slot 1.
    clearSlot(1);
    EXPECT_EQ(lookupSlot(handle20("speaker2")), 2);
    EXPECT_EQ(lookupSlot(handle20("speaker3")), 1);
}

TEST_F(WindowRegistry, NewSpeakerTitleIsDrawnAtOnceWhenItsWindowIsShown) {
    chooseMultiLayout(3);
    EXPECT_EQ(rowText(8).substr(0, 12), std::string(12, ' '));
    // Nothing but lookups follow, with no remark and no redraw, so the registration itself must
    // draw the title.
    lookupSlot(handle20("first"));
    lookupSlot(handle20("second"));
    EXPECT_EQ(rowTrimmed(8), " second");
    // Window 3 is the catch-all in this layout, and its title must not be replaced by the name of
    // the speaker in slot 3.
    lookupSlot(handle20("third")); // slot 3 has no window of its own here
    EXPECT_EQ(rowText(15).substr(0, 1 + CatchAll.size()), " " + CatchAll);
}

TEST_F(WindowRegistry, FunctionFortyTwoFlipsAutomaticRegistration) {
    // The fixture starts with registration on, so two calls go from 1 to 0 and back to 1.
    layoutFunction(42);
    EXPECT_EQ(EnvironmentRecord.autoRegister, 0);
    layoutFunction(42);
    EXPECT_EQ(EnvironmentRecord.autoRegister, 1);
}

TEST_F(WindowRegistry, LayoutLabelsFollowTheChosenLayout) {
    // PF1..PF6 carry functions 37..42.
    for (int key = 1; key <= 6; ++key) KeyFunctionTable[key] = static_cast<uint8_t>(36 + key);
    // The labels are looked up through the key table, so the table has to be filled first. The
    // checks mask with LabelOn because only that bit matters here.
    showLayoutLabels();
    EXPECT_EQ(labelFlags[1] & LabelOn, LabelOn);
    EXPECT_EQ(labelFlags[6] & LabelOn, LabelOn); // automatic registration is on
    layoutFunction(39);                          // 5 windows
    EXPECT_EQ(WindowLayout, 5);
    for (int key = 1; key <= 5; ++key) EXPECT_EQ((labelFlags[key] & LabelOn) != 0, key == 3) << key;
    // Returning to the single area moves the lit label to key 1 but keeps 5 in LastMultiLayout,
    // which toggleLayout needs to find its way back.
    layoutFunction(37);
    EXPECT_EQ(WindowLayout, 1);
    EXPECT_EQ(ChosenLayout, 1);
    EXPECT_EQ(LastMultiLayout, 5);
    for (int key = 1; key <= 5; ++key) EXPECT_EQ((labelFlags[key] & LabelOn) != 0, key == 1) << key;
    layoutFunction(42);
    EXPECT_EQ(labelFlags[6] & LabelOn, 0);
}

TEST_F(WindowRegistry, ViewsGiveBackTheChosenLayout) {
    chooseMultiLayout(5);
    // A view borrows the full area: WindowLayout drops to 1 while ChosenLayout keeps 5, and that
    // is what restoreChosenLayout goes back to.
    switchToSingleArea();
    EXPECT_EQ(WindowLayout, 1);
    EXPECT_EQ(ChosenLayout, 5);
    restoreChosenLayout();
    EXPECT_EQ(WindowLayout, 5);

    // Here the user's choice itself becomes the single area, so restoring stays at 1. Only the
    // toggle remembers the five windows.
    chooseSingleLayout();
    restoreChosenLayout();
    EXPECT_EQ(WindowLayout, 1);
    toggleLayout(); // back to the last multi-window layout
    EXPECT_EQ(WindowLayout, 5);
    toggleLayout();
    EXPECT_EQ(WindowLayout, 1);
}

} // namespace
