// A disk error during normal work: the operation is abandoned and what it
// left pending is cleared before the main loop goes on.
#include "app/file_locations.h"
#include "app/key_dispatch.h"
#include "app/main_loop.h"
#include "app_test_support.h"
#include "screen/screen_map.h"
#include "screen/screen_save.h"
#include "services/file_services.h"
#include "services/screen_services.h"

#include <gtest/gtest.h>

using namespace chat3;
using chat3::sj;

namespace {

bool ReachedTheEnd = false;

// An operation that has opened things and is then struck by a disk error.
void interruptedOperation() {
    saveRows(18, 3);
    services::setPrintPosition(19, 1);
    services::printText("list");
    showMessage(sj("処理中"));
    InputMode = InputTarget::PopupList;
    criticalDiskError(DiskNotReady);
    ReachedTheEnd = true;
}

TEST(MainLoopRestart, DiskErrorAbandonsTheOperationAndClearsItsState) {
    services::resetScreenMemory();
    reserveScreenSave();
    services::setPrintPosition(19, 1);
    services::printText("kept");
    ReachedTheEnd = false;
    runAbandonable(interruptedOperation);
    EXPECT_FALSE(ReachedTheEnd);
    EXPECT_FALSE(mainLoopRunning());
    EXPECT_EQ(saveActive, 0);
    EXPECT_EQ(messageDepth, 0);
    EXPECT_EQ(InputMode, InputTarget::MainLine);
    EXPECT_EQ(DiskErrorCode, 0);
    EXPECT_TRUE(DiskErrorText.empty());
    EXPECT_EQ(services::ServiceErrorText.view(), sj("ドライブがアクセスできない"));
    EXPECT_EQ(services::ScreenMemory[18][0].ch, 'k'); // the saved rows came back
    releaseScreenSave();
    services::clearError();
}

} // namespace
