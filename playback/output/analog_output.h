// Analog output stage behind the DAC: the unbalanced and balanced headphone
// amplifiers (power, mute, output capacitor switch), the DSD gain stage and
// the optical detection, all requests of the board's "/dev/kq_ioctl". No state
// of its own: each call opens the node, issues its requests and closes it;
// when the node cannot be opened the call does nothing (-1 where a result is
// returned).
#pragma once

// Routes the stage for the present headphone connection; quick leaves out
// the other output's mute, the 150 ms wait and the capacitor switch.
int KQ_GAPLESS_SET_HW_OUTPUT_MODE(int quick);
// Mute (1) or open (0) the output of the present connection.
void KQ_GAPLESS_SET_HW_OUTPUT_MODE_MUTE_CONTROL(int value);
// Capacitor switch of the output of the present connection.
void KQ_GAPLESS_SET_HW_OUTPUT_MODE_CAP_SWITCH_CONTROL(int value);
// Output capacitor switches of the unbalanced and balanced outputs.
int KQ_GAPLESS_SET_HW_UNBALOUT_CAP_SWITCH(int value);
int KQ_GAPLESS_SET_HW_BALOUT_CAP_SWITCH(int value);
// DSD gain setting 0..2 (0, 6 or 12 dB); larger values are ignored.
void KQ_GAPLESS_SET_HW_DSD_GAIN(int gain);
// Passes the optical-output setting to the detection (0 on, 1 off); the
// request's result, or -1.
int KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(int value);
// Mutes both outputs; a nonzero flag (USB mass storage) also sends request 96.
void KQ_GAPLESS_SET_HW_MUTE_ALL(int flag);
