// Control of the host's ioctl control nodes for tests.
#pragma once

// Makes every later request `request` on the node `device_path` fail with
// errno `error` (0: answer normally again).
void kq_board_dev_fail(const char* device_path, unsigned long request, int error);
// Every request answers normally again.
void kq_board_dev_fail_clear();

// The wake-up reason that request 50 on "/dev/kq_ioctl" answers (0 until set;
// 2: the RTC alarm woke the board).
void kq_board_set_wakeup_reason(int reason);
// The record last set with RTC_ALM_SET on "/dev/rtc0" (nine ints as the
// kernel's RTC record) into record when given: 1, or 0 when none was set.
int kq_board_rtc_alarm(int* record);
// 1 while the RTC alarm interrupt is on (RTC_AIE_ON), else 0.
int kq_board_rtc_alarm_irq();
