// The line set-up: the speed list and its title, and a line that belongs to
// a parent program, which is never touched.
#include "app/environment.h"
#include "app_test_support.h"
#include "logging/serial_setup.h"
#include "services/serial_line.h"

#include <gtest/gtest.h>

using namespace chat3;
using chat3::sj;

namespace {

TEST(LineSpeed, ItemsAndSpeeds) {
    struct Case {
        uint16_t speed;
        int item;
    } cases[] = {{0, 1}, {1200, 2}, {2400, 3}, {4800, 4}, {9600, 5}, {300, 1}, {19200, 1}};
    for (const Case& c : cases) EXPECT_EQ(lineSpeedItem(c.speed), c.item) << c.speed;
    for (int item = 1; item <= 5; ++item) EXPECT_EQ(lineSpeedItem(lineSpeedOfItem(item)), item);
    EXPECT_EQ(lineSpeedOfItem(1), 0);
    EXPECT_EQ(lineSpeedOfItem(5), 9600);
}

TEST(LineSpeed, TitleNamesThePortFromZero) {
    EnvironmentRecord.serialPort = 1;
    EXPECT_EQ(lineSpeedTitle().view(), sj("ﾊﾟｿｺﾝ-ﾓﾃﾞﾑ 通信速度(PORT1)"));
    EnvironmentRecord.serialPort = 0;
    EXPECT_EQ(lineSpeedTitle().view(), sj("ﾊﾟｿｺﾝ-ﾓﾃﾞﾑ 通信速度(PORT0)"));
}

TEST(LineSetUp, LineOfAParentProgramIsLeftAlone) {
    OutermostUser = 0;
    // A port index the line would refuse as fatal is never even looked at.
    EnvironmentRecord.serialPort = 7;
    openLine();
    EXPECT_EQ(LineSetUp, 1);
    EXPECT_FALSE(services::serialLineOpen());
    closeLine();
    EXPECT_EQ(LineSetUp, 0);
    EnvironmentRecord.serialPort = 0;
}

} // namespace
