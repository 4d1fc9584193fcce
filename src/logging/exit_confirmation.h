// The exit function: asks for confirmation and requests the exit.
#pragma once

namespace chat3 {

// Function 45: the list "確　認"; choosing 終了する requests the exit.
void confirmExit();

} // namespace chat3
