// Hardware layer core: the device modules and the two device threads.
// Interim (system/hal_interim.cpp) until the hardware layer is built.
#pragma once

int Init_KQ_Hardware();
// Makes every module report its present state as scenario messages.
int Start_KQ_Hardware();
int Suspend_KQ_Hardware();
int Resume_KQ_Hardware();
int Deinit_KQ_Hardware();
