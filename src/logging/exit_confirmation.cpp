// The exit function. Ending the program is the one step a user cannot take
// back, so it always asks first, with "do not end" as the preselected answer.
#include "logging/exit_confirmation.h"

#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/program_control.h"
#include "services/sjis_text.h"

namespace chat3 {

void confirmExit() {
    prepareForPopup();
    int answer = choiceMenu1(sjis::fromUtf8("終了しない 終了_する"), sjis::fromUtf8("確　認"),
                             labelPosition(45));
    ExitRequested = answer == 2 ? 1 : 0;
}

} // namespace chat3
