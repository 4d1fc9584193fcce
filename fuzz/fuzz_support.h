// What the fuzz targets share: fatal errors that unwind instead of ending the
// process, and a scratch program directory the file loaders read from.
#pragma once

#include "app/environment.h"
#include "app/file_locations.h"
#include "app/main_loop.h"
#include "services/layer.h"
#include "support/temporary_directory.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace chat3::fuzzing {

// A fatal message for bad input is the program's answer, not a crash: it is
// thrown from the trap and caught around the call under test.
struct FatalMessage {
    std::string text;
};

// The one fatal error a text file can cause: a line over 1,024 bytes in a
// file the reader takes unbuffered.
inline bool isOverlongLineMessage(const FatalMessage& fatal) {
    return fatal.text == sjis::fromUtf8("ファイル内に異常に長い行(1Kﾊﾞｲﾄ超)が有ります。");
}

inline void throwFatal(std::string_view message) {
    throw FatalMessage{std::string(message)};
}

inline void trapFatalErrors() {
    FatalErrorTrap = throwFatal;
    services::setServiceFatalTrap(throwFatal);
}

// One directory for the whole run, serving as program and environment
// directory; each input rewrites the file it is about. It goes again when the
// run ends.
class RunDirectory {
public:
    RunDirectory() : path_(testing_support::makeTemporaryDirectory("chat3-fuzz") + "/") {
        if (path_ == "/") std::abort();
    }
    ~RunDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& scratchDirectory() {
    static const RunDirectory directory;
    ProgramDirectory.assign(directory.path());
    EnvironmentDirectory.assign(directory.path());
    return directory.path();
}

inline std::string writeScratchFile(std::string_view name, const uint8_t* data, std::size_t size) {
    std::string path = scratchDirectory() + std::string(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}

} // namespace chat3::fuzzing
