// Everything the service layer offers the program, in one include.
#pragma once

#include "services/clock.h"
#include "services/command_interpreter.h"
#include "services/event_wait.h"
#include "services/file_services.h"
#include "services/input_method.h"
#include "services/keyboard.h"
#include "services/layer.h"
#include "services/memory_blocks.h"
#include "services/mouse_driver.h"
#include "services/screen_services.h"
#include "services/serial_line.h"
#include "services/sjis_text.h"
#include "services/terminal.h"
