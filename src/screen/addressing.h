// Addressing a remark: picking a member from the member list, building the
// address tag "＞" + handle + "さん", and the list in which the user picks
// the handle-delimiter pattern.
#pragma once

#include "screen/screen_map.h"
#include "services/sjis_text.h"

#include <string_view>

namespace chat3 {

// The pop-up list of members; skip 0 lists all and remembers the choice,
// skip 2 leaves out the two fixed entries. Empty when cancelled or empty.
SjisText<20> chooseMember(std::string_view title, ScreenPosition anchor, int skip);
// "＞" and the trimmed handle, with "さん" unless it is "＞ＡＬＬ", the
// honorific setting is off or the handle already ends in an honorific.
ShortText addressTag(std::string_view handle);
// The list "ハンドル区切り選択" of the handle-delimiter patterns.
void chooseDelimiter(ScreenPosition anchor);

} // namespace chat3
