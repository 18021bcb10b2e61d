// Control of the host's input devices for tests.
#pragma once

// Makes the absolute-axis query fail (on) or answer again (off).
void kq_board_input_fail_abs_query(bool on);
