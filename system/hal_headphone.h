// Headphone jack, optical output and accelerometer.
#pragma once

// The output now connected: -1 unknown, 0 none, 1 headphone, 2 optical.
int SCN_DEV_get_output_state(void);

// Restarts the accelerometer's orientation detection (home key).
void sensor_dev_reset(void);
