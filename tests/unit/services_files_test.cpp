// Files: line reading with LF and CR LF and the 1024-byte rule, reading
// backwards, the append position, write failures, directory matches, the
// handle checks, path plausibility, and the countdown's tick rounding.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/service_layer.h"
#include "support/temporary_directory.h"

using namespace chat3;
using namespace chat3::services;

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = testing_support::makeTemporaryDirectory("chat3-files");
        ASSERT_FALSE(directory_.empty());
        clearError();
    }
    void TearDown() override {
        closeAllFiles();
        std::string command = "rm -rf '" + directory_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const std::string& name) const { return directory_ + "/" + name; }
    void writeRaw(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string readRaw(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string directory_;
};

// Files may not grow past `bytes` while it lives: writes beyond fail as on a
// full disk (the signal the limit would raise is ignored, as the program does).
class FileSizeLimit {
public:
    // The limit holds for the whole process, so the object should live no longer than the writes
    // that are meant to fail.
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        // The signal is ignored before the limit is set, since its default action ends the
        // process. Once ignored, the write returns an error that the file layer can report.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previousAction_);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        // Only the soft limit is lowered: a process may raise that again up to the hard limit, but
        // needs privilege to raise a hard limit.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // Undone in reverse order, so that the limit is never in force while the signal could end
        // the process.
        setrlimit(RLIMIT_FSIZE, &previous_);
        sigaction(SIGXFSZ, &previousAction_, nullptr);
    }
    // A copy would put the old limit and signal action back a second time, at the wrong moment.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    struct sigaction previousAction_ {};
};

TEST_F(FileTest, ReadLineEndsAndEndOfFile) {
    // Covers CR LF, a bare LF, several CRs before one LF (all dropped), an empty line, and a last
    // line without any ending.
    writeRaw("a.txt", "one\r\ntwo\nthree\r\r\n\nlast");
    FileHandle file;
    openFile(file, path("a.txt"), 512);
    ASSERT_FALSE(errorPending());
    for (std::string_view expected : {"one", "two", "three", "", "last"}) {
        EXPECT_EQ(readLine(file).view(), expected);
        // The end is not reported even after "last", which stops at the final byte. Only the next
        // read, which finds nothing, sets it; that is how a caller tells an empty line from the
        // end.
        EXPECT_EQ(atEndOfFile(file), 0) << expected;
    }
    EXPECT_TRUE(readLine(file).empty());
    EXPECT_EQ(atEndOfFile(file), 1);
    closeFile(file);
    EXPECT_FALSE(file.open);
}

TEST_F(FileTest, LongLinesAreCutWhenBufferedAndFatalOtherwise) {
    std::string exact(1024, 'a');
    std::string longer(1030, 'b');
    writeRaw("long.txt", exact + "\r\n" + longer + "\r\nafter\r\n");
    FileHandle file;
    openFile(file, path("long.txt"), 512);
    EXPECT_EQ(readLine(file).view(), exact);
    // The 6 bytes beyond 1024 are dropped with their line ending and do not come back as a line of
    // their own, so the next read gives "after".
    EXPECT_EQ(readLine(file).view(), longer.substr(0, 1024));
    EXPECT_EQ(readLine(file).view(), "after");
    closeFile(file);

    // The block runs in a child process, so its exit does not end the tests. The first read takes
    // exactly 1024 bytes and passes; the second meets 1030 and ends the child with code 1. The
    // empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            FileHandle unbuffered;
            openFile(unbuffered, path("long.txt"), 0);
            readLine(unbuffered);
            readLine(unbuffered);
        },
        ::testing::ExitedWithCode(1), "");
}

// Lines are taken from the read buffer a run at a time: lines that straddle
// the buffer's edge, that span several buffers, or that end in CRs past the
// limit read as they would byte by byte.
TEST_F(FileTest, ReadLineAcrossBufferEdges) {
    std::string content;
    std::vector<std::string> expected;
    // Even lengths end in CR LF and odd ones in LF. The first line thus fills bytes 0 to 4095
    // exactly, and the 1025-byte line loses a single byte to the limit.
    for (std::size_t length : {4094u, 1u, 5000u, 0u, 1023u, 1024u, 1025u, 3000u, 7u, 4096u}) {
        std::string line;
        // The letters depend on both position and length, so a run that is lost, doubled or taken
        // from the wrong place shows up in the comparison.
        for (std::size_t i = 0; i < length; ++i)
            line += static_cast<char>('a' + (i * 7 + length) % 26);
        content += line + (length % 2 == 0 ? "\r\n" : "\n");
        expected.push_back(line.substr(0, 1024));
    }
    writeRaw("edges.txt", content + "tail");
    expected.push_back("tail");
    FileHandle file;
    openFile(file, path("edges.txt"), 512);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(readLine(file).view(), expected[i]) << "line " << i;
    EXPECT_TRUE(readLine(file).empty());
    EXPECT_EQ(atEndOfFile(file), 1);
}

TEST_F(FileTest, ReadLineEndOfTextAndTrailingReturns) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    };
    // The 'b' after Ctrl-Z is written \x62 because a hex escape takes every hex digit that follows
    // it. In the last case 600 CRs follow 1024 characters, and dropping them must come before
    // judging the length.
    const std::vector<Case> cases = {
        {"Ctrl-Z opening a line ends the file", "one\r\n\x1a\r\ntwo\r\n", {"one"}},
        {"Ctrl-Z inside a line is text", "a\x1a\x62\r\nc\r\n", {"a\x1a\x62", "c"}},
        {"CRs after a full line are no excess",
         std::string(1024, 'x') + std::string(600, '\r') + "\nz\n",
         {std::string(1024, 'x'), "z"}},
    };
    for (const Case& c : cases) {
        writeRaw("z.txt", c.content);
        // Unbuffered: a line found too long would end the program.
        FileHandle file;
        openFile(file, path("z.txt"), 0);
        for (const std::string& line : c.lines) EXPECT_EQ(readLine(file).view(), line) << c.name;
        EXPECT_TRUE(readLine(file).empty()) << c.name;
        // In the Ctrl-Z case this holds although "two" still lies unread behind the mark.
        EXPECT_EQ(atEndOfFile(file), 1) << c.name;
        closeFile(file);
    }
}

TEST_F(FileTest, ReadLineBackwardsWalksToTheStart) {
    writeRaw("b.txt", "first\r\nsecond\r\n\r\nfourth\r\n");
    FileHandle file;
    openFile(file, path("b.txt"), 512);
    // The line ending at the very end of the file does not count as an empty line: "fourth" comes
    // first, and the "" after it is the real blank line.
    seekToEnd(file);
    for (std::string_view expected : {"fourth", "", "second", "first"})
        EXPECT_EQ(readLineBackwards(file).view(), expected);
    EXPECT_TRUE(readLineBackwards(file).empty());
    // Walking backwards, the same flag means that the start was reached. It does not block the
    // forward read that follows.
    EXPECT_EQ(atEndOfFile(file), 1);
    EXPECT_EQ(readLine(file).view(), "first"); // forward again from the start
}

TEST_F(FileTest, ReadCharCombinesLeadAndTrail) {
    writeRaw("c.txt", "a\x82\xA0");
    FileHandle file;
    openFile(file, path("c.txt"), 0);
    EXPECT_EQ(readChar(file), 'a');
    // The lead byte goes into the high half and the trail into the low half: 82 and A0 give
    // 0x82A0.
    EXPECT_EQ(readChar(file), 0x82A0);
    EXPECT_EQ(readChar(file), 0);
    EXPECT_EQ(atEndOfFile(file), 1);
}

// Trailing Ctrl-Z, NUL and CR bytes are written over, but a CR LF that ends a line stays. "text\r"
// is 5 bytes and the new line starts at offset 4. Each padding here is at most 3 bytes and the new
// line is 5, so no old byte remains behind it.
TEST_F(FileTest, AppendPositionSkipsTrailingPadding) {
    struct Case {
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"line\r\n\x1A", "line\r\nnew\r\n"},
        {"", "new\r\n"},
        {"text\r", "textnew\r\n"},
        {std::string(600, 'x') + std::string(3, '\0'), std::string(600, 'x') + "new\r\n"},
    };
    for (const Case& c : cases) {
        writeRaw("log.txt", c.content);
        FileHandle file;
        // Asked for again before each open, as it applies to the next one. A file opened without
        // it refuses writes, as FailuresSetTheirTexts shows.
        openNextReadWrite();
        openFile(file, path("log.txt"), 0);
        positionForAppend(file);
        writeLine(file, "new");
        closeFile(file);
        EXPECT_EQ(readRaw("log.txt"), c.expected);
    }
}

TEST_F(FileTest, BlocksAndCreate) {
    FileHandle file;
    // A created file can be read as well as written through the same handle, which the seek and
    // the reads below rely on.
    createFile(file, path("block.bin"), 0);
    ASSERT_TRUE(file.open);
    struct Record {
        char bytes[8];
    } record{{'1', '2', '3', '4', '5', '6', '7', '8'}};
    EXPECT_EQ(writeBlock(file, record), sizeof record);
    seekToStart(file);
    Record back{};
    EXPECT_EQ(readBlock(file, back), sizeof back);
    EXPECT_EQ(std::string(back.bytes, 8), "12345678");
    // At the end a block read returns 0 bytes and sets the end flag; it raises no error and leaves
    // the caller to check the count.
    EXPECT_EQ(readBlock(file, back), 0u);
    EXPECT_EQ(atEndOfFile(file), 1);
}

TEST_F(FileTest, FailuresSetTheirTexts) {
    FileHandle file;
    openFile(file, path("missing.txt"), 0);
    // The texts are kept in CP932, so the UTF-8 literals are converted before comparing. The error
    // is cleared between steps so that each text is known to come from the call just made.
    EXPECT_EQ(ServiceErrorText.view(), sjis::fromUtf8("ファイルが有りません。"));
    clearError();
    // A missing directory gives another text than a missing file in a directory that exists.
    openFile(file, path("no/such/dir/x"), 0);
    EXPECT_EQ(ServiceErrorText.view(), sjis::fromUtf8("パス名が誤りです。"));
    clearError();
    createFile(file, path("none/x.txt"), 0);
    EXPECT_EQ(ServiceErrorText.view(), sjis::fromUtf8("パス名が誤りです。"));
    clearError();
    // None of the opens above succeeded, so the handle is closed here. That is an ordinary error,
    // whereas reading from an unopened handle ends the program.
    closeFile(file);
    EXPECT_EQ(ServiceErrorText.view(),
              sjis::fromUtf8("オープンされていないファイルをクローズしました。"));

    // A read-only file refuses the write once; later writes are skipped.
    writeRaw("ro.txt", "x");
    clearError();
    openFile(file, path("ro.txt"), 0);
    writeLine(file, "no");
    EXPECT_EQ(ServiceErrorText.view(), sjis::fromUtf8("ファイルの書き込みで異常が発生しました。"));
    clearError();
    writeLine(file, "again");
    EXPECT_FALSE(errorPending());
}

TEST_F(FileTest, DiskFullIsReportedOnce) {
    FileHandle file;
    createFile(file, path("full.txt"), 0);
    ASSERT_TRUE(file.open);
    {
        // With a limit of 0 the first byte already fails. The inner block lifts the limit before
        // the file is closed and read back.
        FileSizeLimit full(0);
        writeLine(file, "x");
        EXPECT_EQ(ServiceErrorText.view(), sjis::fromUtf8("ディスク容量限界です。"));
        EXPECT_TRUE(file.diskFull);
        clearError();
        // The handle's diskFull mark outlives clearError(), and it keeps the second write from
        // raising the error again.
        writeLine(file, "y");
        EXPECT_FALSE(errorPending());
    }
    closeFile(file);
    EXPECT_EQ(readRaw("full.txt"), "");
}

// With a buffer size, lines wait in the handle; every read, seek, position
// and close still sees them in place, and a full buffer goes out whole.
TEST_F(FileTest, BufferedLinesStayCoherent) {
    FileHandle file;
    createFile(file, path("buffered.txt"), 1024);
    writeLine(file, "one");
    writeLine(file, "two");
    EXPECT_EQ(readRaw("buffered.txt"), "");
    // The position counts waiting bytes too: two lines of 3 characters plus CR LF make 10, while
    // the file itself is still empty.
    EXPECT_EQ(filePosition(file), 10);
    flushFile(file);
    EXPECT_EQ(readRaw("buffered.txt"), "one\r\ntwo\r\n");
    writeLine(file, "three");
    seekToStart(file);
    // This leaves the position at 5, just behind "one\r\n", however much the handle has read
    // ahead.
    EXPECT_EQ(readLine(file).view(), "one");
    // A write after a read goes where the read stopped.
    writeLine(file, "TWO");
    // "TWO" with its ending covers the 5 bytes of "two" exactly, so "three" stays intact and the
    // position is 10, from where the backward read finds it.
    EXPECT_EQ(readLineBackwards(file).view(), "TWO");
    // The backward read left the position at 5; without this seek the long lines would overwrite
    // "TWO" and "three".
    seekToEnd(file);
    std::string longer(40000, 'x'); // two do not fit in the 64 KB kept for one write
    writeLine(file, longer);
    writeLine(file, longer); // the first no longer fits beside it and goes out
    // Each long line takes 40,002 bytes and both together 80,004, more than 65,536. Only the first
    // is in the file now; the second waits for the close.
    EXPECT_EQ(readRaw("buffered.txt"), "one\r\nTWO\r\nthree\r\n" + longer + "\r\n");
    closeFile(file);
    EXPECT_EQ(readRaw("buffered.txt"),
              "one\r\nTWO\r\nthree\r\n" + longer + "\r\n" + longer + "\r\n");

    createFile(file, path("full.txt"), 1024);
    FileSizeLimit full(0);
    writeLine(file, "x");
    // Writing into the buffer cannot fail for lack of space, so the error appears only at the
    // flush. Callers of a buffered handle must expect it that late.
    EXPECT_FALSE(errorPending());
    flushAllFiles();
    EXPECT_TRUE(file.diskFull);
    EXPECT_EQ(ServiceErrorText.view(), sjis::fromUtf8("ディスク容量限界です。"));
}

// What a handle hands the system, write by write: its descriptor is swapped
// for one end of a packet socket, whose other end keeps each write apart.
class WriteRecorder {
public:
    explicit WriteRecorder(FileHandle& handle) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) throw std::runtime_error("pair");
        ::dup2(pair[0], handle.descriptor);
        ::close(pair[0]);
        reader_ = pair[1];
        thread_ = std::thread([this] {
            std::vector<char> buffer(1 << 20);
            for (;;) {
                ssize_t n = ::recv(reader_, buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                std::lock_guard lock(mutex_);
                writes_.emplace_back(buffer.data(), static_cast<std::size_t>(n));
                bytes_ += static_cast<std::size_t>(n);
            }
        });
    }
    ~WriteRecorder() {
        ::shutdown(reader_, SHUT_RDWR);
        thread_.join();
        ::close(reader_);
    }
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    // The writes made since the last call, once `bytes` in all have come.
    std::vector<std::string> take(std::size_t bytes) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (bytes_ >= taken_ + bytes || std::chrono::steady_clock::now() > deadline) {
                    taken_ = bytes_;
                    return std::exchange(writes_, {});
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    int reader_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> writes_;
    std::size_t bytes_ = 0, taken_ = 0;
};

// A host line as the log gets it: `length` bytes, its number in front.
std::string numberedLine(int number, std::size_t length) {
    std::string line = std::to_string(number) + ":";
    line.resize(std::max(line.size(), length), static_cast<char>('a' + number % 26));
    return line;
}

struct FrameCase {
    const char* name;
    int lines;
    std::size_t shortest, longest; // lengths go round between these
};

// From one line to frames many times the buffer, in host-line lengths.
const FrameCase FrameCases[] = {
    {"one short line", 1, 20, 20},
    {"a frame of short remarks under 4 KB", 90, 20, 40},
    {"just over 4 KB", 110, 38, 40},
    {"a frame that fills the buffer once", 900, 20, 120},
    {"just over the buffer", 1620, 38, 40},
    {"a frame of many buffers", 6000, 20, 256},
    {"one line alone", 1, 256, 256},
};

// Lines wait for the flush that goes with their frame and leave in one write,
// or, when the frame holds more than 4 KB, in writes of at least 4 KB each;
// every write holds whole lines, in order.
TEST_F(FileTest, AFramesLinesGoOutTogetherWholeAndInOrder) {
    FileHandle file;
    createFile(file, path("log.txt"), 1024);
    ASSERT_TRUE(file.open);
    WriteRecorder recorder(file);
    takeQuietWriteFailure(); // what earlier tests left
    int number = 0;
    for (const FrameCase& c : FrameCases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        std::vector<std::size_t> lineEnds;
        for (int i = 0; i < c.lines; ++i) {
            std::size_t span = c.longest - c.shortest + 1;
            std::string line =
                numberedLine(number++, c.shortest + (static_cast<std::size_t>(i) * 7) % span);
            writeLine(file, line);
            expected += line + "\r\n";
            lineEnds.push_back(expected.size());
        }
        // Nothing below a piece's size has gone yet.
        std::vector<std::string> before = recorder.take(0);
        for (const std::string& write : before) EXPECT_GE(write.size(), 4096u);
        std::size_t sent = 0;
        for (const std::string& write : before) sent += write.size();
        flushAllFiles();
        std::vector<std::string> writes = before;
        for (std::string& write : recorder.take(expected.size() - sent)) writes.push_back(write);
        std::string joined;
        for (const std::string& write : writes) {
            joined += write;
            // Each write ends where a line ends.
            EXPECT_TRUE(std::binary_search(lineEnds.begin(), lineEnds.end(), joined.size()))
                << "a write ends " << joined.size() << " bytes into the frame";
            if (expected.size() > 4096) {
                EXPECT_GE(write.size(), 4096u);
            }
        }
        EXPECT_EQ(joined, expected);
        if (expected.size() <= 4096) {
            EXPECT_EQ(writes.size(), 1u);
        }
        // A flush with nothing waiting writes nothing.
        flushAllFiles();
        EXPECT_TRUE(recorder.take(0).empty());
    }
    EXPECT_FALSE(takeQuietWriteFailure());
}

// A flush of the layer's own that fails is kept for the handle's owner to ask
// about once, and the failing handle keeps no lines for later.
TEST_F(FileTest, AFailedFlushIsToldOnce) {
    FileHandle file;
    createFile(file, path("full.txt"), 1024);
    takeQuietWriteFailure(); // what earlier tests left
    FileSizeLimit full(0);
    writeLine(file, "x");
    flushAllFiles();
    EXPECT_TRUE(file.diskFull);
    EXPECT_TRUE(takeQuietWriteFailure());
    EXPECT_FALSE(takeQuietWriteFailure());
    writeLine(file, "y");
    flushAllFiles();
    EXPECT_FALSE(takeQuietWriteFailure());
}

// Whatever waits in any buffer reaches the disk before the program sleeps,
// the lines written after an earlier flush as well.
TEST_F(FileTest, FlushingAllFilesWritesEveryHandlesLines) {
    FileHandle first, second;
    createFile(first, path("first.txt"), 1024);
    createFile(second, path("second.txt"), 1024);
    writeLine(first, "a");
    writeLine(second, "b");
    // Single and general flushes alternate from here on, so a handle that was already flushed must
    // be found again once a new line waits in it.
    flushFile(first);
    flushAllFiles();
    EXPECT_EQ(readRaw("first.txt"), "a\r\n");
    EXPECT_EQ(readRaw("second.txt"), "b\r\n");
    writeLine(second, "c");
    flushAllFiles();
    EXPECT_EQ(readRaw("second.txt"), "b\r\nc\r\n");
    flushFile(second);
    writeLine(first, "d");
    flushAllFiles();
    EXPECT_EQ(readRaw("first.txt"), "a\r\nd\r\n");
    closeFile(first);
    closeFile(second);
}

TEST_F(FileTest, HandleMisuseIsFatal) {
    writeRaw("h.txt", "x\n");
    // Each misuse gets a child process: opening a handle that is open, reading one that never was,
    // and reopening one that never was. All three exit with code 1 and set no error to be handled.
    EXPECT_EXIT(
        {
            FileHandle file;
            openFile(file, path("h.txt"), 0);
            openFile(file, path("h.txt"), 0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            FileHandle file;
            readLine(file);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            FileHandle file;
            reopenReadWrite(file);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(FileTest, TooManyOpenFiles) {
    writeRaw("m.txt", "x");
    // Static storage keeps the array off the stack and alive until TearDown has closed all files.
    static FileHandle handles[MaxOpenFiles + 1];
    for (int i = 0; i < MaxOpenFiles; ++i) {
        openFile(handles[i], path("m.txt"), 0);
        ASSERT_TRUE(handles[i].open) << i;
    }
    // The limit counts handles, not different files, since all of them open the same one. One too
    // many sets an error and leaves its handle closed, but the program goes on.
    openFile(handles[MaxOpenFiles], path("m.txt"), 0);
    EXPECT_FALSE(handles[MaxOpenFiles].open);
    EXPECT_EQ(ServiceErrorText.view(), sjis::fromUtf8("同時にオープンするファイル数が限界です。"));
    closeAllFiles();
    EXPECT_EQ(openFileCount(), 0);
    EXPECT_FALSE(handles[0].open);
}

TEST_F(FileTest, DirectoryMatches) {
    writeRaw("CB250101.MDD", "");
    writeRaw("cb250102.mdd", "");
    writeRaw("other.txt", "");
    writeRaw(".hidden", "");
    ::mkdir(path("SUB").c_str(), 0755);
    std::vector<std::string> names;
    // fileExists starts the search and puts its first hit into LastMatch; nextMatch takes no
    // pattern and continues that search, so the name must be copied before the next step.
    for (int found = fileExists(path("CB*.MDD")); found; found = nextMatch())
        names.push_back(LastMatch.name.str());
    // Letter case does not matter for the match. The order is compared as well, although a
    // directory lists its entries in no particular order.
    EXPECT_EQ(names, (std::vector<std::string>{"CB250101.MDD", "cb250102.mdd"}));

    names.clear();
    for (int found = fileExists(path("*.*")); found; found = nextMatch())
        names.push_back(LastMatch.name.str());
    // Without the attribute, neither the directory nor the dot file is listed.
    EXPECT_EQ(names, (std::vector<std::string>{"CB250101.MDD", "cb250102.mdd", "other.txt"}));

    names.clear();
    // "*.*" also matches names without a dot, such as SUB. The attribute test inside the loop
    // keeps the directories alone, whether or not plain files are returned with them.
    for (int found = fileExists(path("*.*"), AttributeDirectory); found; found = nextMatch())
        if (LastMatch.attributes & AttributeDirectory) names.push_back(LastMatch.name.str());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "SUB"}));
    EXPECT_EQ(fileExists(path("none*")), 0);
}

TEST_F(FileTest, TimestampChangesWithTheFile) {
    writeRaw("s.txt", "1");
    FileHandle file;
    openFile(file, path("s.txt"), 0);
    uint64_t first = fileTimestamp(file);
    EXPECT_NE(first, 0u);
    closeFile(file);
    // The access time is left alone and the modification time set to a fixed old value. Writing
    // the file again could fall within the same clock step and leave the stamp unchanged.
    timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("s.txt").c_str(), times, 0), 0);
    openFile(file, path("s.txt"), 0);
    EXPECT_NE(fileTimestamp(file), first);
    closeFile(file);
    EXPECT_EQ(deleteFile(path("s.txt")), 1);
    EXPECT_EQ(deleteFile(path("s.txt")), 0);
}

TEST(PathPlausible, Cases) {
    struct Case {
        std::string path;
        int expected;
    };
    // Only the form is judged, not whether the path exists. Two-byte and half-width characters
    // pass, a cut character or a blank of either width does not, and 63 bytes is the longest path
    // accepted.
    const Case cases[] = {
        {"", 0},
        {"/", 1},
        {"log", 1},
        {"/home/user/chat/", 1},
        {"../logs/CB.MDD", 1},
        {"./a.b.c", 1},
        {"a//b", 0},
        {"a b", 0},
        {"a*b", 0},
        {"a\\b", 0},
        {"name@host_(1)~", 1},
        {sjis::fromUtf8("ログ/ﾛｸﾞ"), 1},
        {sjis::fromUtf8("ロ　グ"), 0}, // full-width blank
        {"abc\x88", 0},                // half a character
        {std::string(63, 'a'), 1},
        {std::string(64, 'a'), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(pathPlausible(c.path), c.expected) << c.path;
}

// The slash stays on, so a file name can be appended directly; without a slash the result is
// empty.
TEST(DirectoryPart, UpToTheLastSlash) {
    EXPECT_EQ(directoryPart("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(directoryPart("c.txt"), "");
    EXPECT_EQ(directoryPart("/"), "/");
}

TEST(Countdown, TickRounding) {
    struct Case {
        long ms;
        int ticks;
    };
    // Ticks of 55 ms, rounded to the nearest and never below 1: 82 / 55 is 1.49 and gives 1, 83 /
    // 55 is 1.51 and gives 2, 5000 / 55 is 90.9 and gives 91. 0 and 27 would round to 0 and are
    // raised to 1.
    const Case cases[] = {{0, 1},  {27, 1},  {28, 1},    {55, 1}, {82, 1},
                          {83, 2}, {500, 9}, {5000, 91}, {110, 2}};
    for (const Case& c : cases) EXPECT_EQ(countdownTicks(c.ms), c.ticks) << c.ms;
}

TEST(Countdown, ExpiresAndIsReplaced) {
    startCountdown(60000);
    EXPECT_EQ(countdownExpired(), 0);
    // The lower bound leaves a slow machine a whole second between the two calls.
    EXPECT_GT(countdownLeft(), 59000);
    EXPECT_LE(countdownLeft(), 60005); // 1,091 ticks of 55 ms
    startCountdown(1);                 // one tick
    EXPECT_LE(countdownLeft(), TickMilliseconds);
    int64_t start = monotonicMilliseconds();
    while (!countdownExpired()) ASSERT_LT(monotonicMilliseconds() - start, 5000);
    // The start is read after the countdown began and in whole milliseconds, so the measured time
    // may come out 1 ms short.
    EXPECT_GE(monotonicMilliseconds() - start, TickMilliseconds - 1);
    EXPECT_EQ(countdownLeft(), 0) << "a countdown that has run down has nothing left, not less";
}

TEST(Clock, DateAndTimeAgree) {
    Date date = today();
    // Weekdays run from 1 to 7 and months start at 1, unlike the fields of std::tm, which count
    // both from 0.
    EXPECT_GE(date.weekday, 1);
    EXPECT_LE(date.weekday, 7);
    EXPECT_GE(date.month, 1);
    EXPECT_LE(secondsSinceMidnight(), 86399);
}

// The time of day in zones whose offsets are not whole hours, and in one
// that counts leap seconds, asked again and again as the idle loop asks it:
// each answer is the one localtime_r gives. Each zone is set before a fresh
// process starts, as for the program, which never changes its zone.
TEST(Clock, TimeOfDayFollowsTheZoneEverySecond) {
    for (const char* zone : {"UTC", "Asia/Kathmandu", "America/St_Johns", "right/UTC"}) {
        std::string path = std::string("/usr/share/zoneinfo/") + zone;
        // A zone that is not installed is skipped, since the C library would quietly use UTC in
        // its place and the run would prove nothing about it.
        if (access(path.c_str(), R_OK) != 0) continue;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TZ", zone, 1);
            // Without this variable the child would skip its test, and a skipped test still exits
            // with 0, so the zone would seem to pass unchecked.
            setenv("CHAT3_TEST_CLOCK_ZONE", zone, 1);
            // Starts this same test program afresh, limited to the one test.
            execl("/proc/self/exe", "chat3_unit_tests",
                  "--gtest_filter=Clock.TimeOfDayInThisProcessZone", nullptr);
            // Reached only when execl fails. _exit leaves without running the exit handlers or
            // flushing the output copied from the parent, and 127 makes the check below fail.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit code means something only after a normal exit, so a child killed by a signal
        // counts as a failure too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << zone;
    }
}

// Run by the test above in a process of its own.
TEST(Clock, TimeOfDayInThisProcessZone) {
    if (std::getenv("CHAT3_TEST_CLOCK_ZONE") == nullptr) GTEST_SKIP() << "run by the test above";
    int agreed = 0;
    // Three agreeing answers are enough. The bound on tries makes the test fail at the end instead
    // of looping forever.
    for (int tries = 0; tries < 400 && agreed < 3; ++tries) {
        // The clock the program reads; time() turns a little late.
        timespec before{}, after{};
        clock_gettime(CLOCK_REALTIME, &before);
        TimeOfDay shown = timeOfDay();
        clock_gettime(CLOCK_REALTIME, &after);
        // With the same second before and after, timeOfDay() must have read that second too.
        // Otherwise either second could be right and the try is not counted.
        if (before.tv_sec != after.tv_sec) continue; // the second turned meanwhile
        std::tm parts{};
        localtime_r(&before.tv_sec, &parts);
        ASSERT_EQ(shown.hours, parts.tm_hour);
        ASSERT_EQ(shown.minutes, parts.tm_min);
        ASSERT_EQ(shown.seconds, parts.tm_sec);
        ++agreed;
        usleep(400000); // into the next second or two
    }
    EXPECT_EQ(agreed, 3);
}

} // namespace
