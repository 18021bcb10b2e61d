// Analog output stage: what the control core calls so far. Interim
// (playback/analog_output_interim.cpp) until the output stage is built.
#pragma once

// Passes the optical-output setting to the output stage (0 on, 1 off).
int KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(int value);
// Output capacitor switches of the unbalanced and balanced outputs.
int KQ_GAPLESS_SET_HW_UNBALOUT_CAP_SWITCH(int value);
int KQ_GAPLESS_SET_HW_BALOUT_CAP_SWITCH(int value);

// Routes the output stage for the connection now present (mode 0: as detected).
int KQ_GAPLESS_SET_HW_OUTPUT_MODE(int mode);
