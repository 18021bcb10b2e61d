// The sound-effect commands: the active preset in the movie's two list
// numberings, the user preset being edited, and the 10-band equaliser.
//
// Presets: 0..15 user presets, 16 Normal, 17..65 fixed. The movie lists the
// user presets it shows first, then Normal and the fixed ones.
#include "system/base/char_encoding.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "ui_bridge/commands/fsc2_arguments.h"
#include "ui_bridge/commands/fsc2_commands.h"
#include "ui_bridge/host/flash_host.h"

namespace {

// Translates between list positions in the movie and preset numbers in the settings, and passes
// edits of the user preset on to the settings functions. The short numbering has a fixed four user
// presets, while the Ex pair asks the settings for the shown count on each call, so a position
// holds only for the count it was computed with. In both, Normal follows the last user preset of
// the list. The band commands share two helpers that check and convert arguments, and the two text
// commands fill UTF8_Buffer before handing it to set_text.
constexpr int kNormalPreset = 16;
constexpr int kPresetCount = 66;
// The short numbering shows four user presets.
constexpr int kShortListUserPresets = 4;
constexpr int kBands = 10;
constexpr int kFrequenciesPerBand = 3;
constexpr int kTextLimit = 150000;

// argv[0] is the band and argv[1] the value; the setter's third argument, apply, is fixed at 1 for
// the band commands.
int band_setter(int argc, char** argv, int (*setter)(int band, int value, int apply))
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    return setter(fsc2::arg_int(argv[0]), fsc2::arg_int(argv[1]), 1);
}

int band_getter(int argc, char** argv, int (*getter)(int band))
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    return getter(fsc2::arg_int(argv[0]));
}

}  // namespace

int GetVexauraIndex(int, char**)
{
    int preset = setting_GetVexauraIndex();
    // Presets 0 to 3 keep their number and the fixed ones move down by 16 - 4 = 12, so Normal (16)
    // becomes position 4 and preset 65 becomes position 53.
    return preset < kShortListUserPresets ? preset : preset - (kNormalPreset - kShortListUserPresets);
}

int SetVexauraIndex(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    int position = fsc2::arg_int(argv[0]);
    // A position past the list names no preset (and must not overflow into one).
    if (position >= kPresetCount)
        return -1;
    // The inverse of GetVexauraIndex: position 3 stays preset 3, position 4 becomes 16 and
    // position 53 becomes 65. The setter's result goes back untranslated, whereas
    // SetVexauraIndexEx answers with a position.
    int preset = position < kShortListUserPresets ? position : position + (kNormalPreset - kShortListUserPresets);
    return setting_SetVexauraIndex(preset, 1);
}

int GetVexauraIndexEx(int, char**)
{
    int shown = setting_GetUserPresetNum();
    int preset = setting_GetVexauraIndex();
    // With six user presets shown, preset 5 stays at position 5, Normal moves to 16 + 6 - 16 = 6
    // and preset 65 to 55.
    return preset < shown ? preset : preset + shown - kNormalPreset;
}

// From the wheel popup the choice closes the popup and always re-applies the
// effects (apply 2), even when the preset stays.
int SetVexauraIndexEx(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    int position = fsc2::arg_int(argv[0]);
    if (position < 0 || position >= kPresetCount)
        return -1;
    int shown = setting_GetUserPresetNum();
    // Must mirror GetVexauraIndexEx with the same shown count: with six shown, position 6 becomes
    // 6 - 6 + 16 = 16 and position 55 becomes 65.
    int preset = position < shown ? position : position - shown + kNormalPreset;
    int apply = 1;
    if (get_state_wheel_popup() == 1) {
        // Clearing the state here makes the popup path run once per opening; a later choice made
        // without the popup goes through with apply 1.
        set_state_wheel_popup(0);
        SCN_FLASH_send_F3_key();
        apply = 2;
    }
    // The movie gets its own position back, not the preset number, and only if the setter returns
    // the requested preset; other results become -1.
    return setting_SetVexauraIndex(preset, apply) == preset ? position : -1;
}

int GetVexUserPresetNum(int, char**) { return setting_GetUserPresetNum(); }
int SetVexUserPresetNum(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetUserPresetNum); }
int GetVexUserIndex(int, char**) { return setting_GetVexUserIndex(); }

int SetVexUserIndex(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    return setting_SetVexUserIndex(fsc2::arg_int(argv[0]));
}

int GetVexUserClarity(int, char**) { return setting_GetVexUserClarity(); }
int SetVexUserClarity(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetVexUserClarity); }
int GetVexUserDPB(int, char**) { return setting_GetVexUserDeepBass(); }
int SetVexUserDPB(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetVexUserDeepBass); }
int GetVexUser3DS(int, char**) { return setting_GetVexUser3DSurround(); }
int SetVexUser3DS(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetVexUser3DSurround); }
int GetVexUserMPE(int, char**) { return setting_GetVexUserMPEnhance(); }
int SetVexUserMPE(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetVexUserMPEnhance); }
int GetVexUserSTE(int, char**) { return setting_GetVexUserStereoEnhance(); }
int SetVexUserSTE(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetVexUserStereoEnhance); }
int GetVexUserReverb(int, char**) { return setting_GetVexUserReverb(); }
int SetVexUserReverb(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetVexUserReverb); }
int GetVexUserReverbMode(int, char**) { return setting_GetVexUserReverbMode(); }
int SetVexUserReverbMode(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetVexUserReverbMode); }
int GetVexUserChorus(int, char**) { return setting_GetVexUserChorus(); }
int SetVexUserChorus(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetVexUserChorus); }
int GetVexUserChorusMode(int, char**) { return setting_GetVexUserChorusMode(); }
int SetVexUserChorusMode(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetVexUserChorusMode); }

int GetVexEQTotalBand(int, char**) { return kBands; }
int GetVexEQTotalFreqPerBand(int, char**) { return kFrequenciesPerBand; }

int GetVexEQCenterFreqData(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    // GetVexUserData fills the same UTF8_Buffer, so the text has to be handed over before another
    // command runs. The returned count comes from the settings function.
    int count = setting_GetVexEQFreqData(UTF8_Buffer, kTextLimit);
    fsc2::set_text(argv[0], UTF8_Buffer);
    return count;
}

int GetVexUserEQBandGain(int argc, char** argv) { return band_getter(argc, argv, setting_GetVexUserEQBG); }
int GetVexUserEQCenterFreq(int argc, char** argv) { return band_getter(argc, argv, setting_GetVexUserEQBF); }
int GetVexUserEQBandWidth(int argc, char** argv) { return band_getter(argc, argv, setting_GetVexUserEQBW); }
int SetVexUserEQBandGain(int argc, char** argv) { return band_setter(argc, argv, setting_SetVexUserEQBandGain); }
int SetVexUserEQCenterFreq(int argc, char** argv) { return band_setter(argc, argv, setting_SetVexUserEQBandFrequency); }
int SetVexUserEQBandWidth(int argc, char** argv) { return band_setter(argc, argv, setting_SetVexUserEQBandWidth); }

int GetVexUserData(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    int slot = setting_GetVexUserData(UTF8_Buffer, kTextLimit);
    // A negative slot means failure: the movie's variable is left alone and each such value is
    // reported as -1. Otherwise the slot number is the answer, with slot 0 a valid one.
    if (slot < 0)
        return -1;
    fsc2::set_text(argv[0], UTF8_Buffer);
    return slot;
}
