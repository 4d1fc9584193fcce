// What the window menus do to the registry: moving a speaker to the front,
// deleting one, and clearing the speaker or the catch-all windows.
#include "windows/window_menus.h"

#include "windows_test_support.h"

#include <vector>

using namespace chat3;
using namespace chat3::testing;

namespace {

class WindowMenus : public WindowsTest {
protected:
    // The four speakers register in order, so A to D hold slots 1 to 4 with one history line each.
    // The notice has no speaker and reaches only the catch-all histories.
    void SetUp() override {
        WindowsTest::SetUp();
        for (std::string name : {"A", "B", "C", "D"}) remark(name, name + " speaks");
        notice("host notice");
    }
    // Lists the handles in slot order and skips empty slots. A gap is therefore invisible in the
    // result, and tests that care about one look at the slot itself.
    static std::vector<std::string> registry() {
        std::vector<std::string> names;
        for (int k = 1; k <= SpeakerSlots; ++k)
            if (!WindowSlots[k].handle.empty())
                names.emplace_back(sjis::trimRight(WindowSlots[k].handle.view()));
        return names;
    }
};

TEST_F(WindowMenus, MoveToFrontKeepsTheOrderOfTheOthersAndTakesTheHistoryAlong) {
    // Slot 3 goes to the front, slots 1 and 2 each move back by one, and slot 4 stays. Index 9 of
    // a history holds its newest line, which must travel with its handle.
    moveSlotRecordToFront(3);
    EXPECT_EQ(registry(), (std::vector<std::string>{"C", "A", "B", "D"}));
    EXPECT_EQ(WindowSlots[1].history[9].view(), "C speaks");
    EXPECT_EQ(WindowSlots[2].history[9].view(), "A speaks");
    EXPECT_TRUE(WindowSlots[ScratchSlot].handle.empty());

    moveSlotRecordToFront(1); // already in front
    EXPECT_EQ(registry(), (std::vector<std::string>{"C", "A", "B", "D"}));
}

TEST_F(WindowMenus, DeletingASpeakerMovesTheLaterOnesUp) {
    removeSlot(2);
    EXPECT_EQ(registry(), (std::vector<std::string>{"A", "C", "D"}));
    // The last slot and the one that D left must both be empty, or a speaker would appear twice
    // after the shift.
    EXPECT_TRUE(WindowSlots[20].handle.empty());
    EXPECT_TRUE(WindowSlots[4].handle.empty());

    chooseMultiLayout(3);
    EXPECT_EQ(rowTrimmed(8), " C"); // window 2 now shows C with C's history
    EXPECT_EQ(rowTrimmed(9), MarkerBlank + "C speaks");
}

TEST_F(WindowMenus, ClearingAllSpeakersKeepsTheCatchAllLines) {
    chooseMultiLayout(3);
    clearSpeakerSlots();
    // The redraw rebuilds the screen from the histories, so the rows below show what the slots
    // still hold. C had no window of its own with three windows, so its remark survives in the
    // catch-all, with its name in front.
    redrawAllWindows();
    EXPECT_TRUE(registry().empty());
    EXPECT_EQ(rowText(1).substr(0, 12), std::string(12, ' '));
    EXPECT_EQ(rowTrimmed(2), "");
    EXPECT_EQ(rowTrimmed(8), "");
    EXPECT_EQ(rowTrimmed(9), "");
    EXPECT_EQ(rowTrimmed(16), MarkerBlank + "C>C speaks");
    EXPECT_EQ(rowTrimmed(18), MarkerBlank + "host notice");
}

TEST_F(WindowMenus, ClearingTheCatchAllKeepsTheSpeakerWindows) {
    clearCatchAllHistories();
    for (int count : {2, 3, 5, 7}) {
        chooseMultiLayout(count);
        // The catch-all is the last window of each layout, so its own number equals the window
        // count. The loop ends with seven windows, which is the layout the checks after it look
        // at.
        int title = windowTitleRow(count, count);
        for (int row = title + 1; row <= 21; ++row) EXPECT_EQ(rowTrimmed(row), "") << count;
    }
    EXPECT_EQ(rowTrimmed(2), MarkerBlank + "A speaks");
    EXPECT_EQ(registry().size(), 4u);
}

TEST_F(WindowMenus, ClearingTheMarkersWindowForgetsTheMarker) {
    chooseMultiLayout(7);
    remark("B", "latest");
    EXPECT_EQ(RemarkMarker.window, 2);
    // B holds slot 2, which is also its window here. A marker left pointing there after the
    // clearing would refer to a line that no longer exists.
    clearSlot(2);
    EXPECT_EQ(RemarkMarker.window, 0);
}

} // namespace
