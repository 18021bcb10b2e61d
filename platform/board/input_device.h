// The board's Linux input devices ("/dev/input/eventN"): touch panel, keys
// and the two wheels. Every open of an input device and every capability query
// goes through here.
#pragma once

// Opens the device (a host path, already resolved) for non-blocking reads;
// the descriptor, or -1.
int kq_board_input_open(const char* path);
// The device's absolute-axis bit mask (EVIOCGBIT for EV_ABS) into `bits`
// (`size` bytes); the number of bytes written (0 or more), or -1.
int kq_board_input_abs_bits(int fd, unsigned char* bits, int size);
