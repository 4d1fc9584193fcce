// Pop-up lists: placement of the box, paging of a long list, the cursor on
// empty rows, selection letters, page digits, keys, cancel and the restore
// of the screen under the list.
#include "screen_test_support.h"

namespace chat3::screen_testing {
namespace {

// Builds lists with beginList and addItem and checks them in screen memory, either step by step
// through openList, the list functions and closeList, or in one go through runList, its keys laid
// out beforehand in TypeAheadText. A page holds 20 items; pageOffset counts the items before it
// and listCursor is the row on it, so the chosen index is their sum. Closing a list must give back
// the screen as SetUp left it.
class PopupListTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        for (int row = 1; row <= 23; ++row) {
            services::setPrintPosition(row, 1);
            // Rows 1 to 23 get different letters, B to X, so a row put back in the wrong place
            // shows.
            services::printText(std::string(80, static_cast<char>('A' + row % 26)));
        }
        screenBefore = services::ScreenMemory;
    }
    static void buildList(int count, ScreenPosition anchor = {24, 23}) {
        beginList("title", anchor);
        for (int i = 1; i <= count; ++i) addItem("item" + std::to_string(i));
    }
    static bool run(std::string_view keys, int initial = 1) {
        services::TypeAheadText.assign(keys);
        return runList(initial);
    }
    services::RowImages screenBefore;
};

TEST_F(PopupListTest, ShortListSitsAboveTheLabelOfItsFunction) {
    buildList(3);
    // 24 - 3 items - 2 frame rows = 19 for the top frame; the items take rows 20 to 22 and the
    // bottom frame row 23.
    EXPECT_EQ(PopupList.listRow, 19);
    EXPECT_EQ(PopupList.listColumn, 23);
    openList(1);
    EXPECT_EQ(services::ScreenMemory[22][22].ch, services::FrameBottomLeft);
    EXPECT_EQ(rowText(20, 24, 28), "item1");
    EXPECT_EQ(rowText(22, 24, 28), "item3");
    EXPECT_EQ(attributeAt(20, 24), services::YellowEmphasis);
    EXPECT_EQ(attributeAt(21, 24), services::NormalAttribute);
    EXPECT_EQ(rowText(18, 23, 23), rowText(18, 1, 1)); // nothing above the top frame
    PopupList.listResult = ListCancelled;
    EXPECT_FALSE(closeList());
    EXPECT_EQ(services::ScreenMemory, screenBefore);
}

TEST_F(PopupListTest, WideItemsPushTheBoxLeft) {
    beginList("t", {24, 73});
    addItem(std::string(70, 'w'));
    // 70 columns and two of frame make 72, and 80 - 72 + 1 = 9 is the last column where the box
    // still fits.
    EXPECT_EQ(PopupList.listColumn, 9);
    EXPECT_EQ(PopupList.listRow, 21);
}

TEST_F(PopupListTest, LongListPagesAndEmptyRowsCannotBeChosen) {
    buildList(45);
    openList(1);
    EXPECT_EQ(PopupList.listRow, 2);
    // The literal is split because a hex escape takes in the hex digits after it: \x401 would be
    // one character.
    EXPECT_NE(rowText(2).find("\x81\x40"
                              "1/3"),
              std::string::npos);
    listNextPage();
    listNextPage();
    EXPECT_NE(rowText(2).find("3/3"), std::string::npos);
    EXPECT_EQ(rowText(3, 24, 29), "item41");
    EXPECT_EQ(rowText(7, 24, 29), "item45");
    for (int row = 8; row <= 22; ++row)
        EXPECT_EQ(rowText(row, 24, 24 + PopupList.listWidth - 1),
                  std::string(PopupList.listWidth, ' '))
            << row;
    for (int i = 0; i < 5; ++i) listDown();
    EXPECT_EQ(PopupList.listCursor, 6);
    // Cursor 6 on page three would be item 40 + 6 = 46 of 45, so the choice is refused and the
    // list runs on.
    listChoose();
    EXPECT_EQ(PopupList.listResult, ListRunning);
    listNextPage();
    EXPECT_EQ(PopupList.pageOffset, 0);
    EXPECT_EQ(rowText(3, 24, 28), "item1");
    closeList();
    EXPECT_EQ(services::ScreenMemory, screenBefore);
}

TEST_F(PopupListTest, UpOnTheFirstItemJumpsToTheLastRowOfTheLastPage) {
    buildList(45);
    // Up goes to 40 + 20 = 60, an empty row; Enter is refused there and Esc ends the list.
    EXPECT_FALSE(run("\x1e\r\x1b"));
    EXPECT_EQ(PopupList.pageOffset, 40);
    EXPECT_EQ(PopupList.listCursor, 20);
    EXPECT_EQ(services::ScreenMemory, screenBefore);
    EXPECT_EQ(InputMode, InputTarget::MainLine);
}

TEST_F(PopupListTest, CursorKeysPageAndChoose) {
    buildList(45);
    EXPECT_TRUE(run("\x1c\x1c\x1f\x1f\r"));
    EXPECT_EQ(chosenIndex(), 43);
    EXPECT_EQ(chosenText().view(), "item43");
    EXPECT_EQ(services::ScreenMemory, screenBefore);

    buildList(45);
    EXPECT_TRUE(run("\x1c\x1c\x1c\r"));
    EXPECT_EQ(chosenIndex(), 1);
    buildList(45);
    // Item 25 is row 5 of page two, and paging keeps the row.
    EXPECT_TRUE(run("\x1d\r", 25)); // previous page from page 2
    EXPECT_EQ(chosenIndex(), 5);
    buildList(45);
    EXPECT_TRUE(run("\x1d\r")); // previous page from page 1 wraps to the last
    EXPECT_EQ(chosenIndex(), 41);
}

TEST_F(PopupListTest, PageDigitsGoToAPage) {
    buildList(45);
    EXPECT_TRUE(run("9\r", 5)); // beyond the last page: the last page
    EXPECT_EQ(chosenIndex(), 45);
    buildList(45);
    EXPECT_TRUE(run("2\r", 5));
    EXPECT_EQ(chosenIndex(), 25);
    buildList(45);
    // Digit 0 goes to the very first item; it does not keep row 10 of item 30, as 9 and 2 keep row
    // 5.
    EXPECT_TRUE(run("0\r", 30));
    EXPECT_EQ(chosenIndex(), 1);
}

TEST_F(PopupListTest, SelectionLettersChooseOnTheCurrentPage) {
    // Set before the list is built, since the letter goes in front of the text then; chosenText
    // gives the text without it.
    EnvironmentRecord.letterSelection = 1;
    buildList(45);
    EXPECT_EQ(PopupList.items[22].view(), "C item23");
    EXPECT_TRUE(run("\x1c"
                    "c"));
    EXPECT_EQ(chosenIndex(), 23);
    EXPECT_EQ(chosenText().view(), "item23");
    EXPECT_FALSE(chosenWithCtrl());

    // Ctrl+C bound to no function counts as the letter C, chosen with Ctrl.
    buildList(45);
    EXPECT_TRUE(run("\x1c\x03"));
    EXPECT_EQ(chosenIndex(), 23);
    EXPECT_TRUE(chosenWithCtrl());
    buildList(45);
    // Two ] turn to page three, where E is row 5: 40 + 5 = 45.
    EXPECT_TRUE(run("]]E"));
    EXPECT_EQ(chosenIndex(), 45);
    // A letter beyond the rows of a short list is ignored.
    buildList(3);
    EXPECT_FALSE(run("D\x1b"));
}

TEST_F(PopupListTest, LettersAreIgnoredWithoutLetterSelection) {
    buildList(3);
    EXPECT_FALSE(run("b\x1b"));
    EXPECT_EQ(PopupList.items[1].view(), "item2");
}

TEST_F(PopupListTest, FunctionsBoundToKeysActInTheList) {
    bindControl(4, 4);  // Ctrl-D down
    bindControl(5, 5);  // Ctrl-E choose
    bindControl(17, 8); // a function the list ignores
    buildList(3);
    EXPECT_TRUE(run("\x11\x04\x04\x05"));
    EXPECT_EQ(chosenIndex(), 3);
}

TEST_F(PopupListTest, ChoiceMenuReturnsTheNumberChosen) {
    services::TypeAheadText.assign("\x1f\r");
    // A comma parts the items, and an underscore stands for a blank inside one.
    EXPECT_EQ(choiceMenu(sj("終了しない,終了_する"), sj("確　認"), {24, 70}, 1), 2);
    EXPECT_EQ(chosenText().view(), sj("終了 する"));
    EXPECT_EQ(PopupList.itemCount, 2);
    EXPECT_EQ(PopupList.items[0].view(), sj("終了しない"));
    services::TypeAheadText.assign("\x1b");
    EXPECT_EQ(choiceMenu(sj("一 二"), "x", {24, 70}, 2), 0);
    // Separators alone make no item, and the answer is 0 as for Esc.
    EXPECT_EQ(choiceMenu(" , ", "x", {24, 70}, 1), 0);
    EXPECT_EQ(services::ScreenMemory, screenBefore);
}

TEST_F(PopupListTest, DialogueBoxLeavesThePrintPositionInside) {
    dialogueBox("name", 18, 10, 5, 30);
    // The frame covers rows 18 to 22 and columns 10 to 39, which leaves 28 columns inside, 11 to
    // 38.
    EXPECT_EQ(services::getPrintPosition(), (services::CellPosition{19, 11}));
    EXPECT_EQ(services::ScreenMemory[21][9].ch, services::FrameBottomLeft);
    EXPECT_EQ(rowText(19, 11, 38), std::string(28, ' '));
}

} // namespace
} // namespace chat3::screen_testing
