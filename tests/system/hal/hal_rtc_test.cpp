// The calendar conversions against python3's calendar and datetime, and the
// offset file as od reads it.
#include "system/hal/hal_rtc.h"

#include "platform/board/system_clock_control.h"
#include "platform/board/board_ioctl_control.h"
#include "tests/support/board_files.h"
#include "tests/support/device_root.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <sstream>
#include <vector>

namespace {

// Fields are named here because the struct starts with the second, the reverse of the argument
// order. The weekday stays 0, since the conversion to seconds is checked without it.
RtcDateTime date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return RtcDateTime{.second = s, .minute = mi, .hour = h, .weekday = 0, .day = d, .month = mo, .year = y};
}

// The 28 bytes of the offset file as od's seven little-endian ints.
std::vector<long long> od_slots(const DeviceRoot& root)
{
    // -An drops od's address column, which the loop below would otherwise read as numbers. -v
    // keeps repeated lines from being folded into a "*", at which the parse would stop.
    ToolResult r = run_tool({"od", "--endian=little", "-An", "-t", "d4", "-v", root.host("/nand1/timeoffset.cfg")});
    std::vector<long long> slots;
    std::istringstream in(r.out);
    long long v;
    while (in >> v)
        slots.push_back(v);
    return slots;
}

class RtcClockTest : public DeviceRootTest {
protected:
    void SetUp() override { ASSERT_TRUE(install_board_files(root)); }
    // Gives the hardware clock back even when a fatal assertion ended the test early, so a fixed
    // time doesn't reach the next test.
    ~RtcClockTest() override { kq_clock_hardware_release(); }
};

}  // namespace

TEST(RtcCalendar, EveryDayTo2105AgreesWithPythonCalendarAndDatetime)
{
    // Each day is tried at its first and last second. isoweekday() runs from Monday 1 to Sunday 7,
    // so % 7 turns Sunday into 0 and leaves the rest, as 1970-01-01, a Thursday, gives 4.
    const char* script = R"(
import calendar, datetime
d = datetime.date(1970, 1, 1)
end = datetime.date(2105, 12, 31)
out = []
while d <= end:
    for h, m, s in ((0, 0, 0), (23, 59, 59)):
        t = calendar.timegm((d.year, d.month, d.day, h, m, s))
        out.append('%d %d %d %d %d %d %d %d' % (t, d.year, d.month, d.day, h, m, s, d.isoweekday() % 7))
    d += datetime.timedelta(days=1)
print('\n'.join(out))
)";
    ToolResult r = run_tool({"/usr/bin/python3", "-c", script});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    long long seconds;
    int y, mo, d, h, mi, s, wd;
    int cases = 0, wrong = 0;
    while (in >> seconds >> y >> mo >> d >> h >> mi >> s >> wd) {
        ++cases;
        RtcDateTime got = {};
        HAL_RTC_SecondToDate(static_cast<unsigned int>(seconds), &got);
        RtcDateTime want = {s, mi, h, wd, d, mo, y};
        RtcDateTime back = date(y, mo, d, h, mi, s);
        // Compared as unsigned 32 bits, because the sweep goes past 2147483647 (January 2038),
        // where a signed 32-bit result turns negative.
        uint32_t low = static_cast<uint32_t>(HAL_RTC_DateToSecond(&back));
        if (std::memcmp(&got, &want, sizeof got) != 0 || low != static_cast<uint32_t>(seconds)) {
            // Only the first four mismatches are printed. The rest are just counted, so one broken
            // rule doesn't flood the log with thousands of lines.
            if (++wrong < 5)
                ADD_FAILURE() << seconds << " gave " << got.year << "-" << got.month << "-" << got.day << " wd "
                              << got.weekday << ", back " << low;
        }
    }
    // 136 years of 365 days plus 33 leap days (2100 has none) make 49673 days, at two times each.
    // The count also fails the test if the script's output was cut short or couldn't be parsed.
    EXPECT_EQ(cases, 99346);
    EXPECT_EQ(wrong, 0);
}

TEST(RtcCalendar, EdgeDatesAndTheLastSecondOf32Bits)
{
    struct Case {
        unsigned int seconds;
        int y, mo, d, h, mi, s, wd;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4},
        {951782400, 2000, 2, 29, 0, 0, 0, 2},
        {4102444800u, 2100, 1, 1, 0, 0, 0, 5},
        {4107542400u, 2100, 3, 1, 0, 0, 0, 1},
        {1356998400, 2013, 1, 1, 0, 0, 0, 2},
        {4294967295u, 2106, 2, 7, 6, 28, 15, 0},
    };
    for (const Case& c : cases) {
        RtcDateTime got = {};
        HAL_RTC_SecondToDate(c.seconds, &got);
        RtcDateTime want = {c.s, c.mi, c.h, c.wd, c.d, c.mo, c.y};
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << c.seconds;
        EXPECT_EQ(static_cast<uint32_t>(HAL_RTC_DateToSecond(&got)), c.seconds);
    }
    RtcDateTime feb28 = {};
    // 2100 is divisible by 100 but not by 400, so the day before 1 March is the 28th.
    HAL_RTC_SecondToDate(4107542400u - 86400, &feb28);
    EXPECT_EQ(feb28.month, 2);
    EXPECT_EQ(feb28.day, 28);
}

TEST(RtcCalendar, OutOfRangeMonthsDaysAndYears)
{
    // A month or day that doesn't exist counts as day 0 of its year, so 2013 gives 1356998400 -
    // 86400 = 1356912000. The time of day is still added: 01:02:03 is 3723 seconds.
    struct Case {
        RtcDateTime d;
        long long want;
    } cases[] = {
        {date(2013, 13, 1), 1356912000},           // month 13: the last day of 2012
        {date(2013, 0, 5), 1356912000},            // month 0 likewise
        {date(2013, 2, 29), 1356912000},           // a day beyond February
        {date(1969, 6, 1, 1, 2, 3), -86400 + 3723}, // before 1970: day 0 plus the time
        {date(1960, 1, 1), -86400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HAL_RTC_DateToSecond(&c.d), c.want) << c.d.year << "-" << c.d.month << "-" << c.d.day;
    // Large years and fields wrap to 32 bits instead of overflowing.
    RtcDateTime huge = date(2147483647, 12, 31, 2147483647, 2147483647, 2147483647);
    (void)HAL_RTC_DateToSecond(&huge);
    // Days count from 1, with 0 for anything before 1970. Seconds are therefore (days - 1) * 86400
    // plus the time, which is why the dates before 1970 above start at -86400.
    EXPECT_EQ(RTC_DATE_GetTotalDaysUntilTodayFrom1970(1970, 1, 1), 1);
    EXPECT_EQ(RTC_DATE_GetTotalDaysUntilTodayFrom1970(1969, 12, 31), 0);
    EXPECT_EQ(RTC_DATE_GetIsThisYearLeapYear(2000), 1);
    EXPECT_EQ(RTC_DATE_GetIsThisYearLeapYear(2100), 0);
    EXPECT_EQ(RTC_DATE_GetIsThisYearLeapYear(2024), 1);
}

TEST_F(RtcClockTest, FreshRootGetsTwentyEightZeroBytesAndTheUserClockIsTheHardwareClock)
{
    kq_clock_hardware_fix(1710057600);  // 2024-03-10 08:00:00
    // The result tells the cases apart: 2 for a missing or short file, 0 for a full one, -1 when
    // its directory is gone.
    EXPECT_EQ(HAL_RTC_ReadOffsetInfo(), 2);
    EXPECT_EQ(od_slots(root), std::vector<long long>(7, 0));
    // od pads a partial last int with zeros, so seven slots alone would also fit a file of 25 to
    // 27 bytes.
    EXPECT_EQ(root.read("/nand1/timeoffset.cfg").size(), 28u);
    EXPECT_EQ(HAL_RTC_DateToSecond(&gVirtual_Time), 1710057600);
    EXPECT_EQ(HAL_RTC_DateToSecond(&gRTC_Time), 1710057600);
}

TEST_F(RtcClockTest, HardwareClockOutsideTheYearsIsRepairedTo2013AndOtherSlotsAreKept)
{
    // Slot 0 becomes the hardware time minus 2013-01-01 00:00:00: 1939291200 - 1356998400 =
    // 582292800. A clock that is behind gives a negative offset: 1325375999 - 1356998400 =
    // -31622401.
    struct Case {
        long long hardware;
        long long slot0;
    } cases[] = {
        {1939291200, 582292800},   // 2031-06-15 12:00:00
        {1325375999, -31622401},   // 2011-12-31 23:59:59
    };
    for (const Case& c : cases) {
        std::string bytes(28, '\0');
        // Setting the low byte of each little-endian int gives slots 1 to 6 the values 10 to 60,
        // so a repair that touched a neighbour would show.
        for (int slot = 1; slot < 7; ++slot)
            bytes[slot * 4] = static_cast<char>(10 * slot);
        root.write("/nand1/timeoffset.cfg", bytes);
        kq_clock_hardware_fix(static_cast<time_t>(c.hardware));
        EXPECT_EQ(HAL_RTC_ReadOffsetInfo(), 0);
        std::vector<long long> want = {c.slot0, 10, 20, 30, 40, 50, 60};
        EXPECT_EQ(od_slots(root), want);
        EXPECT_EQ(HAL_RTC_GetOffsetInfo(0), c.slot0);
        EXPECT_EQ(gVirtual_Time.year, 2013);
        EXPECT_EQ(gVirtual_Time.month, 1);
        EXPECT_EQ(gVirtual_Time.day, 1);
        // The next start reads the repaired clock as valid.
        EXPECT_EQ(HAL_RTC_ReadOffsetInfo(), 0);
        // The stored offset is subtracted once from the hardware time, so a second read must land
        // on the same second and not shift the clock again.
        EXPECT_EQ(HAL_RTC_DateToSecond(&gVirtual_Time), 1356998400);
    }
}

TEST_F(RtcClockTest, ShortOrUnwritableOffsetFile)
{
    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    // The fifth byte is too little for an int, so slot 1 reads 0, not 5.
    root.write("/nand1/timeoffset.cfg", std::string("\x10\x0e\x00\x00\x05", 5));  // slot 0 = 3600, one stray byte
    kq_clock_hardware_fix(1710057600);
    EXPECT_EQ(HAL_RTC_ReadOffsetInfo(), 2);
    EXPECT_EQ(HAL_RTC_GetOffsetInfo(0), 3600);
    EXPECT_EQ(HAL_RTC_GetOffsetInfo(1), 0);
    // The offset is subtracted: 08:00 less 3600 seconds is 07:00.
    EXPECT_EQ(gVirtual_Time.hour, 7);
    EXPECT_EQ(HAL_RTC_WriteOffsetInfo(-5, 1), 1);
    EXPECT_EQ(od_slots(root), (std::vector<long long>{3600, -5, 0, 0, 0, 0, 0}));
    // Slots run from 0 to 6; an index past the end reads as 0.
    EXPECT_EQ(HAL_RTC_GetOffsetInfo(7), 0);

    // No "/nand1": the offset lives in memory only.
    std::string nand1 = root.host("/nand1");
    run_tool({"rm", "-rf", nand1});
    EXPECT_EQ(HAL_RTC_WriteOffsetInfo(42, 0), -1);
    EXPECT_EQ(HAL_RTC_GetOffsetInfo(0), 42);
    EXPECT_EQ(HAL_RTC_ReadOffsetInfo(), -1);
}

TEST_F(RtcClockTest, DriverFailuresAreReportedAndLeaveTheReadingAsItWas)
{
    kq_clock_hardware_fix(1710057600);
    RtcDateTime t = {};
    ASSERT_EQ(HAL_RTC_GetDateTime(&t), 0);
    EXPECT_EQ(HAL_RTC_DateToSecond(&t), 1710057600);
    EXPECT_EQ(t.weekday, 0);

    // Each request fails with a chosen errno, whose text must appear in the messages checked at
    // the end.
    kq_board_dev_fail("/dev/rtc0", 0x40247007, ENOTTY);
    kq_board_dev_fail("/dev/rtc0", 0x7001, EIO);
    kq_board_dev_fail("/dev/rtc0", 0x80247009, EIO);
    testing::internal::CaptureStderr();
    RtcDateTime before = t;
    HAL_RTC_GetDateTime(&t);
    HAL_RTC_SetALARM(&t);
    EXPECT_EQ(HAL_RTC_AlarmOnOff(1), 0);
    // Switching the alarm off isn't among the failing requests, so it still succeeds with 1.
    EXPECT_EQ(HAL_RTC_AlarmOnOff(0), 1);
    // The set failures are cleared before the device node goes, so the last message can only come
    // from the missing node.
    kq_board_dev_fail_clear();
    ::unlink(root.host("/dev/rtc0").c_str());
    HAL_RTC_GetDateTime(&t);
    std::string text = testing::internal::GetCapturedStderr();
    // Two failed reads, one refused by the driver and one without a device, must both leave the
    // caller's struct untouched.
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    EXPECT_NE(text.find("RTC_RD_TIME ioctl: Input/output error"), std::string::npos) << text;
    EXPECT_NE(text.find("\n...Alarm IRQs not supported.\nRTC_ALM_SET ioctl: Inappropriate ioctl for device"),
              std::string::npos) << text;
    EXPECT_NE(text.find("RTC_AIE_ON ioctl: Input/output error"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/rtc0: No such file or directory"), std::string::npos) << text;
}
