// Puts the state the receive path works on back to a fresh chat screen, for
// the tests and fuzz targets that drive host lines in process: patterns from
// the record's list, an empty ring, the single layout, no members beyond the
// fixed two, no highlights, no partial line and no remembered speakers or
// addressed remarks. The caller sets the record's
// fields first.
#pragma once

#include "screen/back_scroll.h"
#include "screen/handle_completion.h"
#include "traffic/attention.h"
#include "traffic/handle_patterns.h"
#include "traffic/member_list.h"
#include "traffic/receive_path.h"
#include "windows/highlighting.h"
#include "windows/window_registry.h"

namespace chat3::testing_support {

inline void resetChatState() {
    selectCurrentPattern();
    releaseBacklog();
    reserveBacklog();
    viewMode = OpenView::None;
    WindowSlots = {};
    WindowLayout = 1;
    startChatWindows();
    HighlightList = {};
    resetMemberList();
    clearReceiveLine();
    clearRecentSpeakers();
    AddressedRemarks = {};
}

} // namespace chat3::testing_support
