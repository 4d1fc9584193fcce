// The long help and the version line. The text is kept in UTF-8 here and
// handed on in Shift-JIS, like every text the program writes to standard
// output, so that it reaches the terminal in the locale's encoding.
#include "app/help_text.h"

#include "services/sjis_text.h"

namespace chat3 {

namespace {

// The build passes the project version, which is kept in one place.
#ifndef CHAT3_VERSION
#error "CHAT3_VERSION is set by the build"
#endif

// Classifies a command line as a request for printed text or an ordinary start, and supplies two
// of the texts that can be printed. The three functions share no changing state, so they can be
// called in any order. printRequest only reports what was asked for; printing and ending the
// program are left to its caller. The help is a raw literal, so the backslashes in it stand as
// typed, and a closing parenthesis directly followed by a double quote would end it early.
// Functions 47 and 48 named in it must keep matching the KeyFunctions table.
constexpr std::string_view Help = R"(Usage: chat3 [OPTION]...
       chat3 NAME [OPTION]...  start with the host profile NAME of chat3.conf
       chat3 [OPTION]... ?     the short list of options, in Japanese
       chat3 --help | --version | --list

A full-screen chat terminal for Shift-JIS (CP932) chat rooms reached over a
serial line, a modem, TCP or telnet. The screen is 80 x 24 or larger.

Options are a slash and a letter, in either case; a number may follow the
letter at once or as the next word. The values of /K, /A, /T and /B are saved
with the settings and stay in effect in later runs.
  /I n          start from the default settings, on port n (1 or 2)
  /E DIR        read and write CHAT.ENV and CHAT.MES in DIR
  /F            offline: nothing is sent, your lines come back as your remarks
  /K1, /K0      switch the input method (FEPON, FEPOFF) around lists, or not
  /A1, /A0      choose list items with the letters A to T, or not
  /T3 .. /T0    the elapsed-time display and time stamps in the log (3), the
                display only (2), the stamps only (1), neither (0)
  /B n          lines kept in the back-scroll, 25 to 799 (default 200)
  /H PATTERNS   add handle patterns such as [::]; the rest of the line is theirs
  ?             (last on the line) print the short list of options
  --help        print this text
  --version     print the version
  --list        print the host profiles of chat3.conf: name, TAB, line

Environment:
  CHAT3_PORT0, CHAT3_PORT1
        the line of port 1 and port 2 (/dev/ttyS0 and /dev/ttyS1 without
        them): a device (/dev/ttyUSB0, /dev/pts/7), tcp:HOST:PORT,
        telnet:HOST:PORT, or exec:COMMAND (the command's terminal is the line);
        ",charset=UTF-8" or ",charset=EUC-JP" at the end for a host that
        speaks that set
        ",eol=CR" at the end for a host that ends its lines with a bare CR
        exec: gives the command a terminal in its usual modes (echo, line
        editing), 80 x 24, TERM=dumb: exec:ssh -tt bbs.example.jp logs in as
        from a terminal; a raw line says so: exec:socat -,raw,echo=0 DEVICE
  CHAT3_LINE_FD
        a line already opened by a parent program, as an inherited descriptor
        open for reading and writing (never chat3's own terminal)
  CHAT3_AMBIGUOUS=narrow|wide
        how wide the terminal shows characters such as ○ ① ※; without it
        chat3 asks the terminal at start
  FEPON, FEPOFF, FEPSAVE, FEPLOAD
        shell commands that switch the input method on and off, save and
        restore its state
  COMSPEC, SHELL
        the shell that runs a command line (Ctrl-X C); /bin/sh without them
  XDG_CONFIG_HOME, XDG_DATA_HOME
        where your own files and the logs go (~/.config, ~/.local/share)

Files:
  CHAT3.KEY, CHAT3.HLP, CHAT.SEL, HANDLE.TXT
        key bindings (required), the help text, the prepared lines of F3, the
        other names you are called by: looked for in $XDG_CONFIG_HOME/chat3/
        first, then beside the program
  CHAT.ENV, CHAT.MES
        the saved settings and canned messages: beside the program, or in
        $XDG_CONFIG_HOME/chat3/ when the program's directory is not writable;
        /E decides where it is given. A second chat3 on the same directory
        saves neither.
  CB.MDD
        the log of one day (CB.C05 is 5 December), in the log directory of the
        settings (Shift+F9): beside the program, or in $XDG_DATA_HOME/chat3/
        when the program's directory is not writable

Settings file:
  $XDG_CONFIG_HOME/chat3/chat3.conf (default ~/.config/chat3/chat3.conf)
        optional; UTF-8 lines of key = value and # comments, options first,
        then [NAME] sections. A line that cannot be read ends the start with
        PATH:LINE: and the reason. A value in double quotes may hold \" and \\.
  mention_bell = on|off
        one bell for every remark addressed to you (your handle or a name of
        HANDLE.TXT), whatever the receive bell says (default on)
  title = on|off
        where the terminal takes a title, it reads chat3 (N) with N the
        remarks addressed to you since your last key (default on); the
        terminal's own title comes back at the end
  notify = COMMAND
        run with /bin/sh -c for every remark addressed to you, with the
        speaker in CHAT3_SPEAKER and the remark in CHAT3_TEXT (UTF-8); chat3
        never waits for it, and at most four run at once

Host profiles, in ~/.config/chat3/chat3.conf ($XDG_CONFIG_HOME/chat3/):
  [NAME]        a profile; `chat3 NAME` starts with it
  line = VALUE  any value of CHAT3_PORT0, which it wins over
  login = "TEXT" "REPLY" ...
                after every open of the line: wait (30 s at most) for TEXT at
                the end of the host's unfinished line or in a whole line,
                then send REPLY and CR; "<file:PATH>" sends the first line of
                PATH, a file of your own that nobody else may read or write
                (mode 0600), else the start ends; ~/ is your home, a relative
                PATH counts from chat3.conf's directory
  fail = "TEXT" the host's refusal: the line is closed and left down
  reconnect = on|off
                whether a line that failed is reopened by itself (on)

A line that ends by a fault (reset, timed out, unreachable, an exec: command
that fails) is reopened by itself after 1, 2, 4, 8, 16, 32 and then every 60
seconds, counted down as 再接続まで N 秒; a line the host closed in order
stays down until Ctrl-X R.

Keys worth knowing:
  F1            address a member: the tag goes into the line and the line is
                sent at once, so type the remark first; choosing with
                Ctrl+Enter (or Ctrl and the item's letter), or 送　信 set to
                しない (Shift+F1), only types it
  PgUp, PgDn    the back-scroll, a line a press, on while Shift+PgUp or
                Shift+PgDn repeats; Home and End go to its ends, Escape
                closes it
  Ctrl-X H      the help text
  Ctrl-X C      run the line as a shell command
  Ctrl-X R      reconnect the line, function 47 回線再接続 (while the line is
                down the prompt reads 切断＞); during a countdown, at once
  Ctrl-X A      自分宛て, function 48: the last 100 remarks addressed to you,
                newest first; Enter opens the back-scroll at the one chosen
  TAB           complete the handle before the cursor, most recent speaker
                first, again for the next; at the line's start (or on an
                empty line) as the tag ＞handleさん; blanks where none matches
  Shift+F10, Ctrl-C
                leave chat3
)";

} // namespace

// The answer comes from two passes with different reach: the long options are looked for among all
// the words, then the question mark only at the very end. The order decides mixed lines: "--help
// ?" gives Help, because the loop returns before the last character is looked at. Nothing is
// changed or printed here, and a line that is empty or holds only blanks gives None.
PrintRequest printRequest(std::string_view commandLine) {
    std::string_view text = sjis::trimLeft(commandLine);
    // The loop has no step of its own: takeWord has to shorten rest on every pass, or the loop
    // would not end. Working on the copy rest leaves text whole for the test of its last character
    // below.
    for (std::string_view rest = text; !rest.empty();) {
        // Words are taken without regard to what the options mean, so "--help" is also found after
        // /H, although the rest of the line otherwise belongs to that option's patterns.
        std::string_view word = sjis::takeWord(rest);
        // The whole word must match, in lower case: "--helpme" and "--HELP" both pass on to the
        // next word. Returning at once lets the leftmost request win, so "--version --help" gives
        // Version.
        if (word == "--help") return PrintRequest::Help;
        if (word == "--version") return PrintRequest::Version;
    }
    // The empty test must come first, since back() on an empty view is undefined. Only the last
    // byte is looked at, so the mark need not be a word of its own: "/I 1?" gives Usage just as
    // "/I 1 ?" does, while a blank after the mark gives None. A plain byte comparison is enough in
    // Shift-JIS, where the second byte of a two-byte character starts at 0x40 and so cannot be the
    // question mark, 0x3F.
    if (!text.empty() && text.back() == '?') return PrintRequest::Usage;
    // Whatever is not recognised ends here too, such as a profile name or "--list", which
    // listProfilesIfAsked looks for by itself.
    return PrintRequest::None;
}

// The conversion runs anew on each call and the caller gets a string of its own. Text added to
// Help has to consist of characters that Shift-JIS can express, as the line-drawing and Japanese
// ones there now do.
std::string helpText() {
    return sjis::fromUtf8(Help);
}

// Unlike the help, this line is not converted: ASCII bytes are the same in UTF-8 and Shift-JIS,
// which holds as long as the version the build passes is ASCII.
std::string versionText() {
    // The first piece is made a std::string because two character literals cannot be joined with a
    // plus sign.
    return std::string("chat3 ") + CHAT3_VERSION + "\n";
}

} // namespace chat3
