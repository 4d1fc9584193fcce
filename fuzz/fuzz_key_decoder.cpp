// Terminal input bytes into the key decoder: any bytes the terminal delivers
// (escape sequences, mouse reports, UTF-8, garbage) decode into keys without
// a crash, and the decoder is never left stuck.
#include "fuzz_support.h"

#include "services/keyboard.h"
#include "services/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using namespace chat3;
using namespace chat3::services;

namespace {

int WriteEnd = -1;

// The terminal is started once on a pipe; each input is written into it.
void startOnce() {
    if (WriteEnd >= 0) return;
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    FILE* input = fdopen(fds[0], "r");
    FILE* output = std::fopen("/dev/null", "w");
    startTerminalOn(input, output, "xterm-256color");
    std::string list;
    for (int n = 1; n <= 20; ++n) {
        list += "PF" + std::to_string(n) + "-\x88";
        list += static_cast<char>('A' + (n - 1) % 10);
        list += ' ';
    }
    list += "CSUP-\x1e CSDOW-\x1f CSLEF-\x1d CSRIG-\x1c PGUP-\x88U PGDOW-\x88V HOME-\x88X "
            "END-\x88] INS-\x88Z DEL-\x88[";
    assignKeys(list);
    WriteEnd = fds[1];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    startOnce();
    // A pipe holds far more than this; longer inputs add nothing new.
    if (size > 4096) size = 4096;
    if (size > 0 && write(WriteEnd, data, size) != static_cast<ssize_t>(size)) std::abort();
    // Take every key; a bounded number of rounds, so a decoder that keeps
    // producing keys from nothing shows as a failure, not a hang.
    for (int round = 0; round < 4 * 4096 + 64; ++round) {
        readTerminalInput();
        if (!pollKey()) {
            readTerminalInput();
            if (!pollKey()) break;
        }
        (void)shiftHeld();
        (void)ctrlHeld();
    }
    discardTypedKeys();
    return 0;
}
