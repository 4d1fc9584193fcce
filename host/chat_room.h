// The chat room of the demo host: the connected clients, the clock of the room, the
// commands clients send and the lines the host writes to them. It does no I/O: every line
// for a client is queued in that client's outbox, which the server writes to the wire.
#pragma once

#include "host_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace chat3::host {

inline constexpr int MaxClients = 32;
// A client that does not read its output is dropped before its backlog grows past this.
inline constexpr std::size_t MaxOutbox = 1 << 20;
// The simulated clock of a seeded run starts at 21:00, the busy hour of a chat room.
inline constexpr long long SimulatedStartMs = 21LL * 3600 * 1000;

enum class ClientKind { Pty, Tcp, Telnet };

struct ClientSlot {
    bool inUse = false;
    unsigned serial = 0; // tells a new client in a reused slot from the one before it
    ClientKind kind = ClientKind::Tcp;
    std::string handle; // Shift-JIS
    std::string userId;
    bool echo = false;
    int enteredAt = 0; // minutes of the day
    LineAssembler input;
    std::string outbox; // bytes for the wire, already in its character set
    bool overflowed = false;
};

struct RoomOptions {
    bool seeded = false;
    std::uint64_t seed = 1;
    int paceMs = 2000;
    int members = 5;
    bool utf8Wire = false;
};

struct RoomState {
    RoomOptions options;
    ClientSlot clients[MaxClients];
    unsigned nextSerial = 1;
    int guestNumber = 0;
    std::uint64_t random = 0;
    long long simulatedMs = SimulatedStartMs;
};

inline RoomState Room;

// Empties the room and starts its random numbers and clock afresh.
void resetRoom(const RoomOptions& options);

// A pseudo-random number in 0..bound-1 from the room's own generator, so that a seed
// gives the same run on every machine.
unsigned nextRandom(unsigned bound);

// The room's time of day in minutes: the simulated clock when seeded, else the local clock.
int currentMinutes();

// Lets a new client in under the given handle (guestN when empty); -1 when the room is full.
int joinClient(ClientKind kind, std::string_view handle);

// Removes a client that hung up and tells the others.
void leaveClient(int slot);

// Takes bytes received from a client and handles every line they complete.
void receiveBytes(int slot, std::string_view bytes);

// Handles one line from a client: the echo, then the command or the remark.
void receiveLine(int slot, std::string_view raw);

// Runs one step of the simulated members and the clock; returns the milliseconds to the
// next step.
int tickRoom();

// Queues one Shift-JIS line for a client, converted for the wire and ended with CR LF.
void sendToClient(int slot, std::string_view line);

// Queues one Shift-JIS line for every client.
void broadcastLine(std::string_view line);

// The slot of the client with the given ID, or -1.
int findClientById(std::string_view userId);

} // namespace chat3::host
