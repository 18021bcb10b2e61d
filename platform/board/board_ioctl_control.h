// Control of the host's ioctl control nodes for tests.
#pragma once

// Makes every later request `request` on the node `device_path` fail with
// errno `error` (0: answer normally again).
void kq_board_dev_fail(const char* device_path, unsigned long request, int error);
// Every request answers normally again.
void kq_board_dev_fail_clear();
