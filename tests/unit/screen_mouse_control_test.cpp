// Mouse clicks and pointing as the program acts on them: labels to PF keys
// (with the soft shift), clicks on the display area and the input line, a
// running list and a dialogue field, and a disabled mouse doing nothing.
#include "screen/mouse_control.h"

#include "backlog_screen_test_support.h"
#include "windows/window_registry.h"

#include <cstdlib>
#include <vector>

using namespace chat3;
using namespace chat3::backlog_screen_testing;

namespace {

// Feeds mouse reports to the service layer and checks what processMouse makes of them: a pending
// key, a layout, an open view, a list result or a changed line. A click on a function key's label
// leaves a key in PendingKey, which acts once dispatchPendingKey has run; clicks elsewhere act
// within processMouse itself. InputMode decides whether they go to the main line, a list or a
// dialogue field. The flag mouseEnabled must be set before startMouse, which otherwise leaves the
// mouse out of use.
class MouseTest : public BacklogScreenTest {
protected:
    TerminalTypeForMouse terminalType;
    void SetUp() override {
        BacklogScreenTest::SetUp();
        startChatWindows();
        EnvironmentRecord.mouseEnabled = 1;
        startMouse();
        ASSERT_EQ(MouseState.mouseInUse, 1);
    }
    void TearDown() override {
        // DisabledMouseDoesNothing has already stopped the mouse, so stopMouse must bear a second
        // call.
        stopMouse();
        BacklogScreenTest::TearDown();
    }
    static void pointAt(int row, int column) {
        services::mouseReport(services::MouseMotionOnly, row, column, false);
        processMouse();
    }
    // The pointer is moved and processed first, so that the press finds the label or list row
    // under it already marked.
    static void click(int button, int row, int column) {
        pointAt(row, column);
        services::mouseReport(button, row, column, true);
        services::mouseReport(button, row, column, false);
        processMouse();
    }
    // The right button goes down before the left comes up; released in between, they would make
    // two single clicks.
    static void clickBoth(int row, int column) {
        pointAt(row, column);
        services::mouseReport(services::MouseLeft, row, column, true);
        services::mouseReport(services::MouseRight, row, column, true);
        services::mouseReport(services::MouseLeft, row, column, false);
        services::mouseReport(services::MouseRight, row, column, false);
        processMouse();
    }
    // The key a click left behind, dispatched as the editor would.
    static void dispatchPendingKey() {
        ASSERT_TRUE(services::pollKey());
        updateShiftState();
        handleKey();
    }
};

// Labels are six columns wide and seven apart, from column 9 and, for 6 to 10, from column 45:
// label 7 covers 52 to 57. Label 10 runs on to 80, 21 is the soft shift and 0 a gap.
TEST(MouseLabels, ColumnsOfTheLabelRow) {
    const std::vector<std::pair<int, int>> cases = {
        {1, 21}, {6, 21}, {7, 0},  {8, 0},  {9, 1},  {14, 1}, {15, 0},  {16, 2},
        {23, 3}, {30, 4}, {37, 5}, {42, 5}, {43, 0}, {44, 0}, {45, 6},  {52, 7},
        {57, 7}, {58, 0}, {59, 8}, {66, 9}, {71, 9}, {72, 0}, {73, 10}, {80, 10},
    };
    for (const auto& [column, label] : cases) EXPECT_EQ(labelAtColumn(column), label) << column;
}

TEST_F(MouseTest, PointingMarksTheLabelAndClickingActsAsItsKey) {
    KeyFunctionTable[7] = 41;  // F7: two windows
    KeyFunctionTable[17] = 40; // Shift+F7: three windows
    pointAt(24, 54);
    EXPECT_EQ(pressedLabel, 7);
    EXPECT_TRUE(labelFlags[7] & LabelPointed);
    click(services::MouseLeft, 24, 54);
    EXPECT_EQ(services::PendingKey, 0x8847);
    dispatchPendingKey();
    EXPECT_EQ(WindowLayout, 2);

    pointAt(12, 54); // off the labels: the mark goes
    EXPECT_EQ(pressedLabel, 0);
    EXPECT_FALSE(labelFlags[7] & LabelPointed);

    click(services::MouseLeft, 24, 3); // the soft shift
    EXPECT_EQ(shiftLatch, 1);
    EXPECT_EQ(shiftState, 1);
    click(services::MouseLeft, 24, 54);
    // With the shift latched the same column marks 7 + 10 = 17, and the key runs the function in
    // that entry.
    EXPECT_TRUE(labelFlags[17] & LabelPointed);
    dispatchPendingKey();
    EXPECT_EQ(WindowLayout, 3);

    click(services::MouseLeft, 24, 3);
    // The latch outlasts the dispatched key; it takes this second click to release it.
    EXPECT_EQ(shiftLatch, 0);
}

TEST_F(MouseTest, RightClickClosesTheViewAboveAndClearsTheLineBelow) {
    typeText("hello");
    openView();
    ASSERT_EQ(viewMode, OpenView::BackScroll);
    click(services::MouseRight, 10, 40);
    EXPECT_EQ(viewMode, OpenView::None);
    // Closing the view must not touch the typed text; the next click, with no view open, empties
    // the line.
    EXPECT_EQ(currentInputText().view(), "hello");
    click(services::MouseRight, 22, 40);
    EXPECT_TRUE(currentInputText().empty());
}

TEST_F(MouseTest, LeftClickOnTheDisplayAreaOpensTheView) {
    chooseMultiLayout(2);
    click(services::MouseLeft, 5, 40);
    EXPECT_EQ(viewMode, OpenView::BackScroll);
    EXPECT_EQ(WindowLayout, 1);
    click(services::MouseLeft, 18, 40); // the live rows: nothing
    EXPECT_EQ(viewMode, OpenView::BackScroll);
}

TEST_F(MouseTest, BothButtonsBelowTheViewSwitchTheLayout) {
    chooseMultiLayout(3);
    chooseSingleLayout();
    clickBoth(18, 10);
    // Layout 3 was the last one with several windows, so the switch from 1 returns to it and not
    // to 2.
    EXPECT_EQ(WindowLayout, 3);
    clickBoth(18, 10);
    EXPECT_EQ(WindowLayout, 1);
}

TEST_F(MouseTest, InAListThePointerRowSelectsAndTheButtonsChooseCancelOrTurnPages) {
    beginList("list", 24, 30);
    for (int i = 1; i <= 25; ++i) addItem("item " + std::to_string(i));
    PopupList.listCursor = 1;
    InputMode = InputTarget::PopupList;
    // listRow is the top frame, so item n of a page is on row listRow + n.
    const int firstItemRow = PopupList.listRow + 1;
    pointAt(firstItemRow + 4, 10); // the column does not matter
    EXPECT_EQ(PopupList.listCursor, 5);
    pointAt(1, 10); // above the box: clamped to the first item
    EXPECT_EQ(PopupList.listCursor, 1);
    clickBoth(firstItemRow + 2, 35);
    // Both buttons turn to page two, which starts after 20 items. Its row 3 holds item 23 of 25,
    // so the left click below lands on a filled row.
    EXPECT_EQ(PopupList.pageOffset, 20);
    click(services::MouseLeft, firstItemRow + 2, 35);
    EXPECT_EQ(PopupList.listResult, ListChosen);
    PopupList.listResult = ListRunning;
    click(services::MouseRight, firstItemRow + 2, 35);
    EXPECT_EQ(PopupList.listResult, ListCancelled);
}

TEST_F(MouseTest, InAFieldRightClickClearsThenCancels) {
    InputMode = InputTarget::DialogueField;
    typeText("abc");
    click(services::MouseRight, 22, 20);
    EXPECT_TRUE(currentInputText().empty());
    // Clearing the text leaves the field running. The next right click finds it empty and ends it
    // with 27, the Esc code; the left button gives 13, Enter.
    EXPECT_EQ(CurrentLine.endCode, 0);
    click(services::MouseRight, 22, 20);
    EXPECT_EQ(CurrentLine.endCode, 27);
    CurrentLine.endCode = 0;
    click(services::MouseLeft, 22, 20);
    EXPECT_EQ(CurrentLine.endCode, 13);
}

TEST_F(MouseTest, DisabledMouseDoesNothing) {
    stopMouse();
    EnvironmentRecord.mouseEnabled = 0;
    startMouse();
    EXPECT_EQ(MouseState.mouseInUse, 0);
    EXPECT_FALSE(services::mouseStarted());
    // Any call into the stopped driver would end the program; none is made.
    showPointer();
    hidePointer();
    settleMouse();
    processMouse();
    movePointerToCell(10, 10);
    EXPECT_EQ(services::PendingKey, 0);
    EXPECT_FALSE(services::pointerShown());
}

TEST_F(MouseTest, PointerIsOnlyShownThroughTheDriverWhileInUse) {
    showPointer();
    EXPECT_TRUE(services::pointerShown());
    hidePointer();
    EXPECT_FALSE(services::pointerShown());
}

} // namespace
