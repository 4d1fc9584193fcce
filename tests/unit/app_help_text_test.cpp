// The long help and the version: which of them, or the short usage text, a command line asks
// for, and a help that fits the terminal it is printed on.
#include "app/help_text.h"
#include "services/sjis_text.h"

#include <gtest/gtest.h>

#include <string>

namespace chat3 {
void PrintTo(PrintRequest request, std::ostream* out) {
    static const char* const Names[] = {"None", "Usage", "Help", "Version"};
    *out << Names[static_cast<int>(request)];
}
} // namespace chat3

using namespace chat3;

namespace {

TEST(PrintRequest, HelpAndVersionAsWordsTheUsageByATrailingQuestionMark) {
    struct Case {
        const char* line;
        PrintRequest request;
    } cases[] = {
        {"--help", PrintRequest::Help},
        {"/B5 --help", PrintRequest::Help},
        {"--help ?", PrintRequest::Help},
        {"--version", PrintRequest::Version},
        {"  --version /I1", PrintRequest::Version},
        {"--version --help", PrintRequest::Version},
        {"/?", PrintRequest::Usage},
        {"/T1 ?", PrintRequest::Usage},
        {"", PrintRequest::None},
        {"/I1", PrintRequest::None},
        {"--helpme", PrintRequest::None},
        {"/E --help-dir", PrintRequest::None},
        {"? /I1", PrintRequest::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(printRequest(sjis::fromUtf8(c.line)), c.request);
    }
}

// Shift-JIS takes one byte for a character one column wide and two for one two columns wide,
// so a line's bytes are its columns.
TEST(HelpText, EveryLineFitsEightyColumnsAndEndsInLf) {
    std::string text = helpText();
    ASSERT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        EXPECT_LE(line.size(), 80u) << sjis::toUtf8(line);
    }
}

} // namespace
