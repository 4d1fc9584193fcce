// The wire side of the demo host: the pseudo-terminal, the loopback TCP and telnet
// listeners, the connections and the poll loop that moves bytes between them and the room.
#pragma once

#include <string>

namespace chat3::host {

struct ServerOptions {
    bool usePty = false;
    int tcpPort = -1;      // -1: no plain TCP listener; 0: any free port
    int telnetPort = -1;   // likewise for telnet
    bool stay = false;     // keep running after the pseudo-terminal's client hangs up
    std::string ptyHandle; // Shift-JIS; empty gives a guest handle
};

// Runs the host until a signal, or the pseudo-terminal's client hangs up; returns the exit code.
int runServer(const ServerOptions& options);

} // namespace chat3::host
