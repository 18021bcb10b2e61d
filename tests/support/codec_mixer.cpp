/*
 * Opens the codec for one scope; HAL_Init_Codec runs only when the board setup returned 0.
 */
#include "tests/support/codec_mixer.h"

#include "platform/board/alsa/alsa_setup.h"
#include "system/hal/hal_codec.h"

OpenCodec::OpenCodec()
{
    ok_ = kq_board_alsa_setup() == 0 && HAL_Init_Codec() == 0;
    set_hw_mute_off_on_boot_time = 0;
}

OpenCodec::~OpenCodec()
{
    HAL_Deinit_Codec();
    set_hw_mute_off_on_boot_time = 1;
    mute_state_changing = 0;
}
