// The chat room of the demo host: clients, clock, commands and the lines written to them.
// A line is echoed before anything else is done with it, because a terminal that asked
// for the echo swallows exactly the bytes it sent followed by CR LF.
#include "chat_room.h"

#include "simulated_members.h"

#include <ctime>

namespace chat3::host {

namespace {

// All or nothing: a chunk that would push the outbox past MaxOutbox is dropped whole and the slot
// is marked overflowed, while one that fills it exactly to MaxOutbox still goes in. The bytes are
// taken as they stand, so they must already be in the encoding of the wire.
void sendRaw(int slot, std::string_view bytes) {
    ClientSlot& client = Room.clients[slot];
    if (client.outbox.size() + bytes.size() > MaxOutbox) {
        client.overflowed = true;
        return;
    }
    client.outbox += bytes;
}

void replyUserList(int slot, std::string_view argument) {
    int room = 0;
    if (!argument.empty()) {
        // Stays -1 unless the argument is one to three digits, which also keeps std::stoi from
        // throwing. "12a" and "1000" both stay -1, match neither branch below and end in the
        // no-users line, as does a number such as 2.
        room = -1;
        if (argument.size() <= 3 && argument.find_first_not_of("0123456789") == std::string::npos)
            room = std::stoi(std::string(argument));
    }
    int count = 0;
    // The header goes out with the first entry only, so an empty list has neither header nor
    // footer. The count doubles as the running number of the line, starting at 1.
    auto listLine = [&](std::string_view userId, std::string_view handle) {
        if (count == 0) sendToClient(slot, userListHeader());
        ++count;
        sendToClient(slot, userListLine(count, room, userId, handle));
    };
    if (room == 0) {
        for (const ClientSlot& client : Room.clients)
            if (client.inUse) listLine(client.userId, client.handle);
        for (int i = 0; i < Members.count; ++i)
            if (Members.members[i].present)
                listLine(Members.members[i].userId, Members.members[i].handle);
    } else if (room == 1) {
        // Members who are not in the chat room wait in the lobby.
        for (int i = 0; i < Members.count; ++i)
            if (!Members.members[i].present)
                listLine(Members.members[i].userId, Members.members[i].handle);
    }
    if (count == 0) {
        sendToClient(slot, noUsersLine());
    } else {
        sendToClient(slot, userListFooter(count));
    }
}

// Cuts the time out of a remark line with empty handle and text: five characters after the first
// one. It depends on the layout remarkLine gives its lines, so a change there must be matched
// here.
std::string timeText(int minutes) {
    std::string text = remarkLine(minutes, "", "");
    return text.substr(1, 5);
}

void replyProfile(int slot, std::string_view userId) {
    const std::string command = "/PROF";
    int client = findClientById(userId);
    int member = findMemberById(userId);
    if (client < 0 && member < 0) {
        sendToClient(slot, commandReply(command, sjis("そのIDのユーザーはいません"),
                                        printableText(cutToBytes(userId, 40))));
        return;
    }
    auto line = [&](const char* label, std::string_view value) {
        sendToClient(slot, commandReply(command, sjis(label) + std::string(value), userId));
    };
    // A connected client wins over a simulated member when both carry the ID. The early return
    // above guarantees that the member index is valid in the other branch.
    if (client >= 0) {
        const ClientSlot& target = Room.clients[client];
        const char* via = target.kind == ClientKind::Pty      ? "端末回線"
                          : target.kind == ClientKind::Telnet ? "TELNET"
                                                              : "TCP";
        line("ハンドル: ", target.handle);
        line("入室時刻: ", timeText(target.enteredAt));
        line("接続: ", sjis(via));
    } else {
        const SimulatedMember& target = Members.members[member];
        line("ハンドル: ", target.handle);
        line("居場所: ", sjis(target.present ? "チャットルーム" : "ロビー"));
        line("自己紹介: ", target.introduction);
    }
}

void sendPrivate(int slot, const HostCommand& command) {
    if (command.argument.empty() || command.text.empty()) {
        sendToClient(slot, commandReply(command.word, sjis("書式が違います"), "/SEND ID text"));
        return;
    }
    std::string text = printableText(command.text);
    int target = findClientById(command.argument);
    int member = findMemberById(command.argument);
    if (target < 0 && member < 0) {
        // The ID is the user's own input and matched nobody, so it is cut to 40 bytes and made
        // printable before it is sent back. In the success reply it equals a known ID and goes out
        // unchanged.
        sendToClient(slot, commandReply(command.word, sjis("そのIDのユーザーはいません"),
                                        printableText(cutToBytes(command.argument, 40))));
        return;
    }
    const ClientSlot& sender = Room.clients[slot];
    if (target >= 0) {
        sendToClient(target, sjis("≪私信≫ ") + sender.handle + "(" + sender.userId + "): " + text);
    } else {
        deliverToMember(member, slot);
    }
    const std::string& handle =
        target >= 0 ? Room.clients[target].handle : Members.members[member].handle;
    sendToClient(
        slot, commandReply(command.word, handle + sjis(" さんへ送信しました"), command.argument));
}

void changeHandle(int slot, std::string_view requested) {
    ClientSlot& client = Room.clients[slot];
    std::string handle = acceptableHandle(requested);
    bool taken = false;
    // The user's own slot is left out, so asking for the handle one already has is accepted and
    // announced like any other change. Members count whether they are present or in the lobby.
    for (int i = 0; i < MaxClients; ++i)
        if (i != slot && Room.clients[i].inUse && Room.clients[i].handle == handle) taken = true;
    for (int i = 0; i < Members.count; ++i)
        if (Members.members[i].handle == handle) taken = true;
    if (handle.empty() || taken) {
        sendToClient(slot, commandReply("/NAME",
                                        sjis(taken ? "そのハンドルは使われています"
                                                   : "そのハンドルは使えません"),
                                        printableText(cutToBytes(requested, 40))));
        return;
    }
    // Copied before the assignment, because the notice to the room names both the old and the new
    // handle.
    std::string old = client.handle;
    client.handle = handle;
    sendToClient(slot, commandReply("/NAME", sjis("ハンドルを変更しました"), handle));
    broadcastLine(
        noticeLine(old + sjis(" さんのハンドルが ") + handle + sjis(" さんになりました")));
}

void sendHelp(int slot) {
    static const char* const Lines[][2] = {
        {"ユーザー一覧", "/U  /U 1  /U 2"}, {"私信", "/SEND ID text"},
        {"プロフィール", "/PROF ID"},       {"ハンドル変更", "/NAME handle"},
        {"エコー", "/ECHO_ON  /ECHO_OFF"},
    };
    for (const auto& line : Lines)
        sendToClient(slot, commandReply("/HELP", sjis(line[0]), line[1]));
}

} // namespace

void resetRoom(const RoomOptions& options) {
    // Drops every client slot and counter, so the options and the random state have to be set
    // after it. The same seed always starts nextRandom from the same state.
    Room = RoomState{};
    Room.options = options;
    Room.random = options.seed ^ 0x9E3779B97F4A7C15ULL;
    resetMembers(options.members);
}

unsigned nextRandom(unsigned bound) {
    // splitmix64: small, fast and the same everywhere.
    std::uint64_t z = (Room.random += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The result lies in 0 to bound - 1. A bound of 0 gives 0, yet the state has already moved on,
    // so every call uses up exactly one step of the sequence.
    return bound == 0 ? 0 : static_cast<unsigned>(z % bound);
}

int currentMinutes() {
    // With a seed the clock follows simulatedMs instead of the real time and wraps after a day:
    // 90,000,000 ms are 1500 minutes, which gives 60, or 01:00.
    if (Room.options.seeded) return static_cast<int>(Room.simulatedMs / 60000 % 1440);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 60 + local.tm_min;
}

// Takes the lowest free slot and returns its index, or -1 when all are in use. The slot is filled
// in completely before the first line is sent, since sendToClient ignores slots not in use; the
// newcomer therefore also gets the entry notice broadcast to the room.
int joinClient(ClientKind kind, std::string_view handle) {
    int slot = -1;
    for (int i = 0; i < MaxClients && slot < 0; ++i)
        if (!Room.clients[i].inUse) slot = i;
    if (slot < 0) return -1;
    ClientSlot& client = Room.clients[slot];
    client = ClientSlot{};
    client.inUse = true;
    // A slot index is used again after a client leaves; the serial tells its successive occupants
    // apart.
    client.serial = Room.nextSerial++;
    client.kind = kind;
    ++Room.guestNumber;
    // The conditional yields a string_view, for a guest one into a temporary string. That is valid
    // only because the assignment copies it within the same statement.
    client.handle = handle.empty() ? "guest" + std::to_string(Room.guestNumber) : handle;
    // Always five digits: guest 1 becomes GST10001 and guest 90000 becomes GST10000, after which
    // the numbers repeat.
    client.userId = "GST" + std::to_string(10000 + Room.guestNumber % 90000);
    client.enteredAt = currentMinutes();
    sendToClient(slot, noticeLine(sjis("チャットルーム「夜のひろば」へようこそ")));
    sendToClient(slot, noticeLine(sjis("コマンドの一覧は /HELP です")));
    broadcastLine(noticeLine(client.handle + sjis(" さんが入室しました")));
    membersHearEntry(slot);
    return slot;
}

void leaveClient(int slot) {
    ClientSlot& client = Room.clients[slot];
    if (!client.inUse) return;
    std::string handle = client.handle;
    // Clearing the slot before the broadcast keeps the notice from going to the one who left, and
    // makes a second call return early. The handle has to be copied first.
    client = ClientSlot{};
    broadcastLine(noticeLine(handle + sjis(" さんが退室しました")));
}

void receiveBytes(int slot, std::string_view bytes) {
    std::vector<std::string> lines;
    feedBytes(Room.clients[slot].input, bytes, lines);
    for (const std::string& line : lines) {
        // Checked before each line, so that lines left over from the same bytes are not handled
        // for a slot that has been given up meanwhile.
        if (!Room.clients[slot].inUse) break;
        receiveLine(slot, line);
    }
}

void receiveLine(int slot, std::string_view raw) {
    ClientSlot& client = Room.clients[slot];
    // The echo uses the raw bytes, before any conversion. The setting in force when the line
    // arrives counts: the line that turns the echo off is still echoed, the one that turns it on
    // is not.
    if (client.echo) {
        sendRaw(slot, raw);
        sendRaw(slot, "\r\n");
    }
    // From here on text is Shift-JIS; sendToClient converts it back for a UTF-8 wire.
    std::string line = Room.options.utf8Wire ? sjisFromUtf8(raw) : std::string(raw);
    HostCommand command = parseCommand(line);
    switch (command.kind) {
    case CommandKind::Remark: {
        std::string text = printableText(line);
        if (text.empty()) return;
        // The room, sender included, sees the remark before the members hear it, so anything they
        // answer comes after it.
        broadcastLine(remarkLine(currentMinutes(), client.handle, text));
        membersHearRemark(slot, text);
        return;
    }
    case CommandKind::EchoOn:
        client.echo = true;
        sendToClient(slot, commandReply(command.word, sjis("エコーを設定しました"), "ON"));
        return;
    case CommandKind::EchoOff:
        client.echo = false;
        sendToClient(slot, commandReply(command.word, sjis("エコーを設定しました"), "OFF"));
        return;
    case CommandKind::Name: changeHandle(slot, command.argument); return;
    case CommandKind::UserList: replyUserList(slot, command.argument); return;
    case CommandKind::Send: sendPrivate(slot, command); return;
    case CommandKind::Profile:
        if (command.argument.empty()) {
            sendToClient(slot, commandReply(command.word, sjis("書式が違います"), "/PROF ID"));
        } else {
            replyProfile(slot, command.argument);
        }
        return;
    case CommandKind::Help: sendHelp(slot); return;
    case CommandKind::Unknown:
        sendToClient(slot, commandReply(printableText(cutToBytes(command.word, 40)),
                                        sjis("そのコマンドはありません"), sjis("/HELP で一覧")));
        return;
    }
}

int tickRoom() {
    int pace = Room.options.paceMs > 0 ? Room.options.paceMs : 1;
    // A steady pace, but not a metronome: each step comes after half to one and a half
    // times the pace.
    int interval = static_cast<int>(static_cast<long long>(pace) * (50 + nextRandom(101)) / 100);
    if (interval < 1) interval = 1;
    // Moved on before the event, so that with a seed currentMinutes already gives the new time
    // while the event runs.
    Room.simulatedMs += interval;
    simulateMemberEvent();
    return interval;
}

// Expects a Shift-JIS line without its line end; the conversion and the CR LF are added here. A
// slot not in use is skipped silently.
void sendToClient(int slot, std::string_view line) {
    if (!Room.clients[slot].inUse) return;
    if (Room.options.utf8Wire) {
        sendRaw(slot, utf8FromSjis(line));
    } else {
        sendRaw(slot, line);
    }
    sendRaw(slot, "\r\n");
}

void broadcastLine(std::string_view line) {
    for (int i = 0; i < MaxClients; ++i)
        if (Room.clients[i].inUse) sendToClient(i, line);
}

int findClientById(std::string_view userId) {
    for (int i = 0; i < MaxClients; ++i)
        if (Room.clients[i].inUse && Room.clients[i].userId == userId) return i;
    return -1;
}

} // namespace chat3::host
