// Host profiles. A reply file is checked when the profile is chosen, so that
// a password file others can read ends the start before any screen is shown,
// not at the first login; it is read again each time it is sent.
#include "app/host_profile.h"

#include "app/command_line.h"
#include "logging/line_reopen.h"
#include "services/screen_services.h"
#include "services/serial_line.h"
#include "traffic/login_steps.h"

#include <cstdlib>
#include <string_view>

namespace chat3 {

namespace {

constexpr std::string_view FilePrefix = "<file:";

} // namespace

bool listRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--list") return true;
    return false;
}

void listProfilesIfAsked(int argc, char** argv) {
    if (!listRequested(argc, argv)) return;
    ConfigFile config;
    std::string error;
    if (!readConfigFile(config, error)) {
        services::consoleWrite(sj(error));
        services::consoleNewline();
        std::exit(1);
    }
    for (const HostProfile& profile : config.profiles) {
        services::consoleWrite(sj(profile.name));
        services::consoleTab();
        services::consoleWrite(sj(profile.line) + "\n");
    }
    std::exit(0);
}

void selectProfile(int argc, char** argv) {
    SelectedProfile = nullptr;
    if (argc < 2) return;
    std::string_view name = argv[1];
    for (const HostProfile& profile : Configuration.profiles) {
        if (profile.name != name) continue;
        SelectedProfile = &profile;
        // The options are what follows the name.
        setCommandLine(argc - 1, argv + 1);
        applyProfile(profile);
        return;
    }
}

std::string replyFilePath(const std::string& reply, const std::string& configPath) {
    std::string_view text = reply;
    if (!text.starts_with(FilePrefix) || !text.ends_with('>') ||
        text.size() == FilePrefix.size() + 1)
        return {};
    std::string path(text.substr(FilePrefix.size(), text.size() - FilePrefix.size() - 1));
    if (path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        return std::string(home != nullptr ? home : "") + path.substr(1);
    }
    if (path.front() == '/') return path;
    // The file's place is known when the program starts, wherever the user
    // then moves the working directory.
    std::size_t slash = configPath.rfind('/');
    return (slash == std::string::npos ? std::string() : configPath.substr(0, slash + 1)) + path;
}

void applyProfile(const HostProfile& profile) {
    // The profile names the line, whichever port the options or the saved
    // settings choose: /I 2 must not send its login to CHAT3_PORT1's host.
    if (!profile.line.empty()) {
        services::setLineValue(0, profile.line);
        services::setLineValue(1, profile.line);
    }
    Login = LoginScript{};
    for (const LoginStep& step : profile.login) {
        LoginPair pair;
        pair.text = sj(step.text);
        pair.replyFile = replyFilePath(step.reply, Configuration.path);
        if (pair.replyFile.empty()) pair.reply = sj(step.reply);
        Login.steps.push_back(std::move(pair));
    }
    Login.fail = sj(profile.fail);
    AutomaticReopen = profile.reconnect;
    checkLoginReplyFiles();
}

} // namespace chat3
