// Shared helpers of the start-up and configuration tests: fatal errors that
// throw instead of ending the process, Shift-JIS literals and scratch
// directories.
#pragma once

#include "app/main_loop.h"
#include "services/sjis_text.h"
#include "support/temporary_directory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace chat3::testing {

// The message of a fatal error, thrown by the trap below.
struct FatalMessage {
    std::string text; // Shift-JIS
};

inline void throwFatal(std::string_view message) {
    throw FatalMessage{std::string(message)};
}

// Installs the throwing trap for the lifetime of the object.
struct FatalTrap {
    FatalTrap() { FatalErrorTrap = throwFatal; }
    ~FatalTrap() { FatalErrorTrap = nullptr; }
};

// A fresh directory under $TMPDIR (else /tmp), removed again at the end; `path` ends in "/".
struct ScratchDirectory {
    std::string path;
    ScratchDirectory() : path(testing_support::makeTemporaryDirectory("chat3-app") + "/") {}
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    void write(std::string_view name, std::string_view bytes) const {
        std::ofstream out(path + std::string(name), std::ios::binary);
        out << bytes;
    }
    std::string read(std::string_view name) const {
        std::ifstream in(path + std::string(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace chat3::testing
