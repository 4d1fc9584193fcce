// Switching the desktop input method through the shell commands in FEPON=,
// FEPOFF=, FEPSAVE= and FEPLOAD=; nothing happens when a variable is unset.
#pragma once

namespace chat3::services {

void inputMethodOn();
void inputMethodOff();
void inputMethodSave();
void inputMethodLoad();

} // namespace chat3::services
