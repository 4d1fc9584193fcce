// The settings record CHAT.ENV: field offsets, the defaults of a reset
// record, byte-identical round trips, damaged files, and the rule that an
// all-zero reset record never reaches the file.
#include "app/command_line.h"
#include "app/environment.h"
#include "app/file_locations.h"
#include "app/main_loop.h"
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <random>

using namespace chat3;
using chat3::sj;

namespace {

// Checks the 512-byte image of CHAT.ENV and the saving and loading around it. The image tests go
// through encodeEnvironment and decodeEnvironment in memory and look at single bytes with the
// helpers here, which read words low byte first. The file tests use a scratch directory and the
// program's globals: loadEnvironment fills EnvironmentRecord or asks for a reset, the defaults are
// filled in where a test wants them, and saveEnvironment writes the record back.
uint16_t wordAt(const EnvironmentImage& image, std::size_t at) {
    return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}
std::string stringAt(const EnvironmentImage& image, std::size_t at) {
    // A string field starts with two words, the length and the start within its text area, and the
    // text area follows at offset 4. Nothing is range-checked here, so the header must be a valid
    // one.
    return std::string(reinterpret_cast<const char*>(image.data()) + at + 4 + wordAt(image, at + 2),
                       wordAt(image, at));
}
std::string toBytes(const EnvironmentImage& image) {
    return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}
EnvironmentImage fromBytes(std::string_view bytes) {
    EnvironmentImage image{};
    // Missing bytes stay zero and extra ones are dropped, so the content of a file of another
    // length can be passed as well.
    for (std::size_t i = 0; i < image.size() && i < bytes.size(); ++i)
        image[i] = static_cast<uint8_t>(bytes[i]);
    return image;
}

TEST(EnvironmentImage, DefaultsLieAtTheirOffsets) {
    // Must come before the defaults are filled in, because the log directory and the path of
    // CHAT.SEL are built from it.
    ProgramDirectory.assign("/opt/chat/");
    EnvironmentSettings record;
    // The second argument is the port, which turns up as the word at offset 0.
    fillEnvironmentDefaults(record, 1);
    EnvironmentImage image = encodeEnvironment(record);
    struct Word {
        std::size_t at;
        uint16_t value;
    } words[] = {{0x000, 1}, {0x002, 0}, {0x004, 0},   {0x006, 1}, {0x008, 2}, {0x00A, 1},
                 {0x00C, 2}, {0x00E, 1}, {0x010, 1},   {0x012, 0}, {0x014, 0}, {0x12A, 2},
                 {0x12C, 3}, {0x12E, 1}, {0x130, 200}, {0x132, 1}, {0x1B5, 0}};
    for (const Word& w : words) EXPECT_EQ(wordAt(image, w.at), w.value) << std::hex << w.at;
    EXPECT_EQ(stringAt(image, 0x016), "/opt/chat/");
    EXPECT_EQ(stringAt(image, 0x06A), "/opt/chat/CHAT.SEL");
    EXPECT_EQ(stringAt(image, 0x0BE), sj("(,) [::] ～<>"));
    EXPECT_EQ(wordAt(image, 0x112), 0);
    // The two loops leave out 0x1B5 and 0x1B6, the word already checked in the table.
    for (std::size_t i = 0x134; i < 0x1B5; ++i) EXPECT_EQ(image[i], 0) << std::hex << i;
    for (std::size_t i = 0x1B7; i < 0x200; ++i) EXPECT_EQ(image[i], 0) << std::hex << i;
}

TEST(EnvironmentImage, RoundTripKeepsEveryByte) {
    // Random bytes everywhere, with string headers that are valid but start
    // at an offset other than 0.
    std::mt19937 random(7);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    EnvironmentImage image{};
    for (auto& byte : image) byte = static_cast<uint8_t>(random());
    // Writes the low bytes only, so length and start must stay below 256.
    auto setString = [&](std::size_t at, uint16_t length, uint16_t start) {
        image[at] = static_cast<uint8_t>(length);
        image[at + 1] = 0;
        image[at + 2] = static_cast<uint8_t>(start);
        image[at + 3] = 0;
    };
    // Each header stays within its text area: 80 characters for the first three fields and 20 for
    // the one at 0x112, where start 17 and length 3 just reach the end.
    setString(0x016, 10, 5);
    setString(0x06A, 80, 0);
    setString(0x0BE, 0, 80);
    setString(0x112, 3, 17);
    // The pattern index has to be from 1 to 10; decoding would replace a random one with 1 and the
    // round trip would differ.
    image[0x12A] = 4;
    image[0x12B] = 0;
    EnvironmentSettings record = decodeEnvironment(image);
    EXPECT_EQ(record.logDirectory.size(), 10u);
    EXPECT_EQ(record.HandlePattern.size(), 3u);
    // Equal only if the record also keeps the bytes outside the strings and the start of each
    // unchanged string.
    EXPECT_EQ(encodeEnvironment(record), image);

    // A changed string is written from offset 0; the other bytes stay.
    record.logDirectory.assign("/var/log/");
    EnvironmentImage changed = encodeEnvironment(record);
    EXPECT_EQ(stringAt(changed, 0x016), "/var/log/");
    EXPECT_EQ(wordAt(changed, 0x018), 0);
    // Begins at 0x06A, the first byte after the changed field.
    for (std::size_t i = 0x06A; i < image.size(); ++i) EXPECT_EQ(changed[i], image[i]) << i;
    EXPECT_EQ(decodeEnvironment(changed).logDirectory, "/var/log/");
}

TEST(EnvironmentImage, DamagedStringsReadAsEmpty) {
    // A string is readable when start and length together do not pass 80: 0 at 80 just fits, while
    // 40 at 41 makes 81 and reads as empty.
    struct Case {
        uint16_t length;
        uint16_t start;
        bool readable;
    } cases[] = {{80, 0, true}, {81, 0, false},  {1, 80, false},
                 {0, 80, true}, {40, 41, false}, {0xFFFF, 0xFFFF, false}};
    for (const Case& c : cases) {
        EnvironmentImage image{};
        // The other fields get nonsense headers as well, so decoding has to cope with several
        // damaged strings at once.
        image.fill('A');
        image[0x0BE] = static_cast<uint8_t>(c.length);
        image[0x0BF] = static_cast<uint8_t>(c.length >> 8);
        image[0x0C0] = static_cast<uint8_t>(c.start);
        image[0x0C1] = static_cast<uint8_t>(c.start >> 8);
        EnvironmentSettings record = decodeEnvironment(image);
        EXPECT_EQ(record.handlePatternList.size(), c.readable ? c.length : 0u)
            << c.length << "/" << c.start;
    }
}

TEST(EnvironmentImage, PatternIndexOutsideTheTableSelectsTheFirst) {
    for (uint16_t index : {0, 11, 0xFFFF}) {
        EnvironmentImage image{};
        image[0x12A] = static_cast<uint8_t>(index);
        image[0x12B] = static_cast<uint8_t>(index >> 8);
        EXPECT_EQ(decodeEnvironment(image).handlePatternIndex, 1) << index;
    }
    EnvironmentImage image{};
    image[0x12A] = 10;
    EXPECT_EQ(decodeEnvironment(image).handlePatternIndex, 10);
}

class EnvironmentFile : public ::testing::Test {
protected:
    chat3::testing::ScratchDirectory directory;
    void SetUp() override {
        ProgramDirectory.assign(directory.path);
        EnvironmentDirectory.assign(directory.path);
        // These globals are shared with the other tests of the program, so each test starts from a
        // known state. A save sets EnvironmentLoaded back to 0.
        EnvironmentLoaded = 0;
        ResetEnvironment = 0;
        OptionValues = OptionSlots{};
    }
    void TearDown() override { EnvironmentLoaded = 0; }
};

TEST_F(EnvironmentFile, ReadAndWrittenBackUnchanged) {
    std::string bytes;
    for (int i = 0; i < 512; ++i) bytes += static_cast<char>(i * 7 + 3);
    EnvironmentImage original = fromBytes(bytes);
    // Arbitrary bytes are decoded and then overlaid with the defaults, which gives an image whose
    // settings are valid.
    EnvironmentSettings valid = decodeEnvironment(original);
    fillEnvironmentDefaults(valid, 0);
    EnvironmentImage good = encodeEnvironment(valid);
    // The file is longer than the record. The save must overwrite the first 512 bytes in place,
    // since truncating the file would lose the tail.
    directory.write("CHAT.ENV", toBytes(good) + "trailing bytes stay");
    loadEnvironment();
    EXPECT_EQ(ResetEnvironment, 0);
    EXPECT_EQ(EnvironmentRecord.receiveBell, 2);
    saveEnvironment();
    EXPECT_EQ(EnvironmentLoaded, 0);
    EXPECT_EQ(directory.read("CHAT.ENV"), toBytes(good) + "trailing bytes stay");
}

TEST_F(EnvironmentFile, ShortOrMissingFileResets) {
    for (std::string_view content : {std::string_view("short"), std::string_view()}) {
        // The empty entry stands for a missing file, so the short one from the first pass is
        // removed.
        if (content.empty())
            std::filesystem::remove(directory.path + "CHAT.ENV");
        else
            directory.write("CHAT.ENV", content);
        // The first pass has changed both flags; without this the second would find the reset
        // already requested.
        EnvironmentLoaded = 0;
        ResetEnvironment = 0;
        loadEnvironment();
        EXPECT_EQ(ResetEnvironment, 1);
        EXPECT_EQ(encodeEnvironment(EnvironmentRecord), EnvironmentImage{});
    }
}

TEST_F(EnvironmentFile, ResetRecordWithoutDefaultsIsNeverSaved) {
    // The old file has the full length, so the reset comes from the flag and not from a short
    // read.
    directory.write("CHAT.ENV", std::string(512, '\x05'));
    ResetEnvironment = 1; // as /I does
    loadEnvironment();
    saveEnvironment(); // the program ended before the defaults were filled in
    EXPECT_EQ(directory.read("CHAT.ENV"), std::string(512, '\x05'));
}

TEST_F(EnvironmentFile, ResetWithPortOverwritesTheOldFile) {
    directory.write("CHAT.ENV", std::string(512, '\x05'));
    ResetEnvironment = 1;
    OptionValues.port = 1; // /I2
    loadEnvironment();
    EnvironmentDefaultsApplied = 1; // applyEnvironmentDefaults without its alert
    fillEnvironmentDefaults(EnvironmentRecord, OptionValues.port);
    saveEnvironment();
    EnvironmentImage saved = fromBytes(directory.read("CHAT.ENV"));
    // Port slot 1, from /I2, is stored unchanged as the first word.
    EXPECT_EQ(wordAt(saved, 0x000), 1);
    EXPECT_EQ(wordAt(saved, 0x130), 200);
    // The old file held 5 here, so a zero shows that nothing of it was carried over.
    EXPECT_EQ(saved[0x140], 0); // reserved bytes of a reset record are zero
}

TEST_F(EnvironmentFile, SavedOnlyOnce) {
    ResetEnvironment = 1;
    loadEnvironment();
    EnvironmentDefaultsApplied = 1;
    fillEnvironmentDefaults(EnvironmentRecord, 0);
    saveEnvironment();
    // With the file gone, a second write would be seen as the file coming back.
    std::filesystem::remove(directory.path + "CHAT.ENV");
    saveEnvironment();
    EXPECT_FALSE(std::filesystem::exists(directory.path + "CHAT.ENV"));
}

} // namespace
