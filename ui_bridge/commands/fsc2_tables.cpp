/*
 * Binds command names to their C++ handlers and feeds the pairs to the registry in one start-up
 * pass. Init_FSC2_Handlers walks the groups in a fixed order; each group's own Init function hands
 * its table to register_table, which offers the entries one by one to Register_FSC2_Handler. A
 * negative result travels back up unchanged and ends the pass, so later entries and groups are not
 * offered, while entries accepted before it are not withdrawn here. The tables are const and the
 * code keeps no state of its own between calls.
 */
#include "ui_bridge/commands/fsc2_commands.h"

#include "system/base/diag.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <cstddef>

// The bound is written out and has to follow the list. One entry too many does not compile, but
// one too few does: the array then ends in an element with no name or handler given, and
// register_table would offer that to the registry like the rest. The string and the function are
// paired by hand as well. The compiler checks that the function exists and has the right
// signature, not that the text spells its name, so a typing slip in the string builds cleanly and
// registers the wrong name.
const fsc2_handler_entry music_fsc2_handler[77] = {
    {.name = "KeyAudPlay", .handler = KeyAudPlay},
    {.name = "KeyAudPause", .handler = KeyAudPause},
    {.name = "KeyAudStop", .handler = KeyAudStop},
    {.name = "KeyAudShortFF", .handler = KeyAudShortFF},
    {.name = "KeyAudShortREW", .handler = KeyAudShortREW},
    {.name = "KeyAudLongFF", .handler = KeyAudLongFF},
    {.name = "KeyAudLongREW", .handler = KeyAudLongREW},
    {.name = "KeyAudDirectSeek", .handler = KeyAudDirectSeek},
    {.name = "KeyAudABMode", .handler = KeyAudABMode},
    {.name = "KeyAudABModeClear", .handler = KeyAudABModeClear},
    {.name = "KeyAudFavorite2", .handler = KeyAudFavorite2},
    {.name = "GetLongKeyStatus", .handler = GetLongKeyStatus},
    {.name = "GetAudSkipLength", .handler = GetAudSkipLength},
    {.name = "SetAudSkipLength", .handler = SetAudSkipLength},
    {.name = "GetAudScanSpeed", .handler = GetAudScanSpeed},
    {.name = "SetAudScanSpeed", .handler = SetAudScanSpeed},
    {.name = "GetAudResume", .handler = GetAudResume},
    {.name = "SetAudResume", .handler = SetAudResume},
    {.name = "GetAudRepeat", .handler = GetAudRepeat},
    {.name = "GetAudShuffle", .handler = GetAudShuffle},
    {.name = "GetAudBoundary", .handler = GetAudBoundary},
    {.name = "SetAudRepeat", .handler = SetAudRepeat},
    {.name = "SetAudShuffle", .handler = SetAudShuffle},
    {.name = "SetAudBoundary", .handler = SetAudBoundary},
    {.name = "GetAudSilenceDelete", .handler = GetAudSilenceDelete},
    {.name = "SetAudSilenceDelete", .handler = SetAudSilenceDelete},
    {.name = "GetAudRotationHold", .handler = GetAudRotationHold},
    {.name = "SetAudRotationHold", .handler = SetAudRotationHold},
    {.name = "GetAudPlayerSkinType", .handler = GetAudPlayerSkinType},
    {.name = "SetAudPlayerSkinType", .handler = SetAudPlayerSkinType},
    {.name = "GetAudLevelmeterType", .handler = GetAudLevelmeterType},
    {.name = "SetAudLevelmeterType", .handler = SetAudLevelmeterType},
    {.name = "SetAudVolume", .handler = SetAudVolume},
    {.name = "GetAudABMode", .handler = GetAudABMode},
    {.name = "GetAudABModeEndTime", .handler = GetAudABModeEndTime},
    {.name = "GetAudABModeStartTime", .handler = GetAudABModeStartTime},
    {.name = "GetAudTitle", .handler = GetAudTitle},
    {.name = "GetAudAlbum", .handler = GetAudAlbum},
    {.name = "GetAudArtist", .handler = GetAudArtist},
    {.name = "GetAudComposer", .handler = GetAudComposer},
    {.name = "GetAudGenre", .handler = GetAudGenre},
    {.name = "GetAudYear", .handler = GetAudYear},
    {.name = "GetAudDiskNum", .handler = GetAudDiskNum},
    {.name = "GetAudPlaylistItem", .handler = GetAudPlaylistItem},
    {.name = "GetAudAlbumArtTotalNum", .handler = GetAudAlbumArtTotalNum},
    {.name = "GetAudCurAlbumIndex", .handler = GetAudCurAlbumIndex},
    {.name = "GetAudPlaylistFile", .handler = GetAudPlaylistFile},
    {.name = "GetAudPLItemType", .handler = GetAudPLItemType},
    {.name = "GetAudIsPlayScreen", .handler = GetAudIsPlayScreen},
    {.name = "GetAudPlayTime", .handler = GetAudPlayTime},
    {.name = "GetAudPlayTimeOriginal", .handler = GetAudPlayTimeOriginal},
    {.name = "GetAudTotalTime", .handler = GetAudTotalTime},
    {.name = "GetAudBitRate", .handler = GetAudBitRate},
    {.name = "GetAudBitRateEx", .handler = GetAudBitRateEx},
    {.name = "GetAudSampleRate", .handler = GetAudSampleRate},
    {.name = "GetAudSampleRateEx", .handler = GetAudSampleRateEx},
    {.name = "GetAudBitPerSample", .handler = GetAudBitPerSample},
    {.name = "GetAudChannel", .handler = GetAudChannel},
    {.name = "GetAudVBR", .handler = GetAudVBR},
    {.name = "GetAudIsNativeDSD", .handler = GetAudIsNativeDSD},
    {.name = "GetAudCodec", .handler = GetAudCodec},
    {.name = "GetAudVolumeLevelMeter", .handler = GetAudVolumeLevelMeter},
    {.name = "SetAudAlbumArtIndex", .handler = SetAudAlbumArtIndex},
    {.name = "SetAudAlbumArtNormalSize", .handler = SetAudAlbumArtNormalSize},
    {.name = "SetAudAlbumArtBlurSize", .handler = SetAudAlbumArtBlurSize},
    {.name = "SetAudAlbumBMCSize", .handler = SetAudAlbumBMCSize},
    {.name = "SetAudAlbumBMC2Size", .handler = SetAudAlbumBMC2Size},
    {.name = "SetAudViewSongInfo", .handler = SetAudViewSongInfo},
    {.name = "SetAudViewLyrics", .handler = SetAudViewLyrics},
    {.name = "GetLrsType", .handler = GetLrsType},
    {.name = "GetLrsCheckNormally", .handler = GetLrsCheckNormally},
    {.name = "SetLrsCheckNormallyClear", .handler = SetLrsCheckNormallyClear},
    {.name = "GetLrsNoTimeInfoLineCount", .handler = GetLrsNoTimeInfoLineCount},
    {.name = "GetLrsNoTimeInfoLineString", .handler = GetLrsNoTimeInfoLineString},
    {.name = "GetLrsNoTimeInfoAllString", .handler = GetLrsNoTimeInfoAllString},
    {.name = "SetLrsConfig", .handler = SetLrsConfig},
    {.name = "SetLrsTimeInfoShowHide", .handler = SetLrsTimeInfoShowHide},
};

// A separate group from the KeyAud entries although several endings are the same: KeyComShortFF
// and KeyAudShortFF are different names bound to different functions. All handlers have one
// signature, so binding a KeyCom name to its KeyAud counterpart would compile without a warning;
// compare both halves of an entry when copying lines between the two tables.
const fsc2_handler_entry common_mode_key_fsc2_handler[7] = {
    {.name = "KeyComPlus", .handler = KeyComPlus},
    {.name = "KeyComMinus", .handler = KeyComMinus},
    {.name = "KeyComShortPlay", .handler = KeyComShortPlay},
    {.name = "KeyComShortFF", .handler = KeyComShortFF},
    {.name = "KeyComShortREW", .handler = KeyComShortREW},
    {.name = "KeyComLongFF", .handler = KeyComLongFF},
    {.name = "KeyComLongREW", .handler = KeyComLongREW},
};

// All 43 handlers here are defined by the INTERIM_COMMAND lines, so for now a call through any of
// these entries records its arguments and answers 0. A handler can be built without touching this
// table, as long as the name and signature stay: its interim line goes and the new definition
// takes over the symbol. Leaving both in place gives a duplicate definition at link time. The
// EtcKpd entries are registered as part of this group, and have no Init function of their own.
const fsc2_handler_entry browser_fsc2_handler[43] = {
    {.name = "EtcBrwSetNextStage", .handler = EtcBrwSetNextStage},
    {.name = "EtcBrwSetPrevStage", .handler = EtcBrwSetPrevStage},
    {.name = "EtcBrwGetListString", .handler = EtcBrwGetListString},
    {.name = "EtcBrwGetListString_DUAL", .handler = EtcBrwGetListString_DUAL},
    {.name = "EtcBrwGetListString_CUE", .handler = EtcBrwGetListString_CUE},
    {.name = "EtcBrwGetTitleString", .handler = EtcBrwGetTitleString},
    {.name = "EtcBrwGetCurIndex", .handler = EtcBrwGetCurIndex},
    {.name = "EtcBrwGetFolderNum", .handler = EtcBrwGetFolderNum},
    {.name = "EtcBrwGetType", .handler = EtcBrwGetType},
    {.name = "EtcBrwGetCurrentStep", .handler = EtcBrwGetCurrentStep},
    {.name = "EtcBrwGetCurrentCategory", .handler = EtcBrwGetCurrentCategory},
    {.name = "EtcBrwSetInitialization2", .handler = EtcBrwSetInitialization2},
    {.name = "EtcBrwSetCategory", .handler = EtcBrwSetCategory},
    {.name = "EtcBrwGetListIsFolder", .handler = EtcBrwGetListIsFolder},
    {.name = "EtcBrwGetIsCurrListCue", .handler = EtcBrwGetIsCurrListCue},
    {.name = "EtcBrwGetCueSupport", .handler = EtcBrwGetCueSupport},
    {.name = "EtcBrwGetHaveFile", .handler = EtcBrwGetHaveFile},
    {.name = "EtcBrwPlayFolder", .handler = EtcBrwPlayFolder},
    {.name = "EtcBrwCurListPLIndex", .handler = EtcBrwCurListPLIndex},
    {.name = "EtcBrwCheckFileValid", .handler = EtcBrwCheckFileValid},
    {.name = "EtcBrwCueListPopupString", .handler = EtcBrwCueListPopupString},
    {.name = "EtcBrwDeleteAll", .handler = EtcBrwDeleteAll},
    {.name = "EtcBrwDeleteSelection", .handler = EtcBrwDeleteSelection},
    {.name = "EtcBrwGetFavoriteListSize", .handler = EtcBrwGetFavoriteListSize},
    {.name = "EtcBrwGetFavoriteListString", .handler = EtcBrwGetFavoriteListString},
    {.name = "EtcBrwAddFavoriteGroup", .handler = EtcBrwAddFavoriteGroup},
    {.name = "EtcBrwChangeFavoriteGroupName", .handler = EtcBrwChangeFavoriteGroupName},
    {.name = "EtcBrwMoveFavoriteEntry", .handler = EtcBrwMoveFavoriteEntry},
    {.name = "EtcBrwAddFavoriteSong", .handler = EtcBrwAddFavoriteSong},
    {.name = "EtcBrwIsFavoriteEntry", .handler = EtcBrwIsFavoriteEntry},
    {.name = "EtcBrwSearchFind", .handler = EtcBrwSearchFind},
    {.name = "EtcBrwSearchListString", .handler = EtcBrwSearchListString},
    {.name = "EtcBrwSearchListPopupString", .handler = EtcBrwSearchListPopupString},
    {.name = "EtcBrwSearchNextStage", .handler = EtcBrwSearchNextStage},
    {.name = "EtcBrwSearchSaveInfo", .handler = EtcBrwSearchSaveInfo},
    {.name = "EtcBrwSearchLoadInfo", .handler = EtcBrwSearchLoadInfo},
    {.name = "EtcKpdSetLanguage", .handler = EtcKpdSetLanguage},
    {.name = "EtcKpdDeinit", .handler = EtcKpdDeinit},
    {.name = "EtcKpdChnMatchString", .handler = EtcKpdChnMatchString},
    {.name = "EtcKpdJpnInsertChar", .handler = EtcKpdJpnInsertChar},
    {.name = "EtcKpdJpnDeleteChar", .handler = EtcKpdJpnDeleteChar},
    {.name = "EtcKpdJpnGetInputString", .handler = EtcKpdJpnGetInputString},
    {.name = "EtcKpdJpnClearInputString", .handler = EtcKpdJpnClearInputString},
};

// Follows the order of the definitions in etc_commands.cpp, which makes a missing entry easy to
// spot when the two are read side by side. The GetMWK, SetMWK and GetAI commands belong to this
// table too, despite their different prefixes. Registration does not record how many arguments a
// command needs: each handler checks argc itself, and the minimum differs, from none for
// GetEtcSettingStep to two for GetEtcUIString. A handler added here therefore has to make that
// check before it reads argv.
const fsc2_handler_entry etc_fsc2_handler[50] = {
    {.name = "SetEtcSettingInit", .handler = SetEtcSettingInit},
    {.name = "SetEtcSettingNext", .handler = SetEtcSettingNext},
    {.name = "SetEtcSettingPrev", .handler = SetEtcSettingPrev},
    {.name = "SetEtcSettingValue", .handler = SetEtcSettingValue},
    {.name = "GetEtcSettingString", .handler = GetEtcSettingString},
    {.name = "GetEtcSettingTitle", .handler = GetEtcSettingTitle},
    {.name = "GetEtcSettingCurrIndex", .handler = GetEtcSettingCurrIndex},
    {.name = "GetEtcSettingStep", .handler = GetEtcSettingStep},
    {.name = "GetEtcSettingMenuId", .handler = GetEtcSettingMenuId},
    {.name = "GetEtcSettingItemvalueString", .handler = GetEtcSettingItemvalueString},
    {.name = "GetEtcUIConfig", .handler = GetEtcUIConfig},
    {.name = "SetEtcUIConfig", .handler = SetEtcUIConfig},
    {.name = "GetEtcUIString", .handler = GetEtcUIString},
    {.name = "GetEtcAllUIString", .handler = GetEtcAllUIString},
    {.name = "GetEtcOpenState", .handler = GetEtcOpenState},
    {.name = "SetEtcFontStyle", .handler = SetEtcFontStyle},
    {.name = "GetEtcStringWidth", .handler = GetEtcStringWidth},
    {.name = "GetEtcTotalPLNum", .handler = GetEtcTotalPLNum},
    {.name = "GetEtcCurPLIndex", .handler = GetEtcCurPLIndex},
    {.name = "SetEtcCurPLIndex", .handler = SetEtcCurPLIndex},
    {.name = "SetEtcCurPLIndexEx", .handler = SetEtcCurPLIndexEx},
    {.name = "GetEtcFileName", .handler = GetEtcFileName},
    {.name = "GetEtcFilePath", .handler = GetEtcFilePath},
    {.name = "GetEtcState", .handler = GetEtcState},
    {.name = "GetEtcVolume", .handler = GetEtcVolume},
    {.name = "GetEtcTASValue", .handler = GetEtcTASValue},
    {.name = "SetEtcSystemUIRotation", .handler = SetEtcSystemUIRotation},
    {.name = "GetEtcWheelPopupState", .handler = GetEtcWheelPopupState},
    {.name = "SetEtcWheelPopupState", .handler = SetEtcWheelPopupState},
    {.name = "GetEtcAudioOutMute", .handler = GetEtcAudioOutMute},
    {.name = "SetEtcAudioOutMute", .handler = SetEtcAudioOutMute},
    {.name = "GetEtcVolumeWarningState", .handler = GetEtcVolumeWarningState},
    {.name = "GetEtcDACOverflowState", .handler = GetEtcDACOverflowState},
    {.name = "SetEtcDACOverflowState", .handler = SetEtcDACOverflowState},
    {.name = "SetEtcTempStopAfterError", .handler = SetEtcTempStopAfterError},
    {.name = "SetEtcLCDTimerOff", .handler = SetEtcLCDTimerOff},
    {.name = "GetEtcMusicDXS", .handler = GetEtcMusicDXS},
    {.name = "GetEtcSupportUSBDAC", .handler = GetEtcSupportUSBDAC},
    {.name = "GetEtcSupportCradleLineout", .handler = GetEtcSupportCradleLineout},
    {.name = "GetEtcWheelUIOn", .handler = GetEtcWheelUIOn},
    {.name = "GetEtcMultiWheelMode", .handler = GetEtcMultiWheelMode},
    {.name = "GetEtcUsbDacPower", .handler = GetEtcUsbDacPower},
    {.name = "GetMWKListCount", .handler = GetMWKListCount},
    {.name = "GetMWKListCurIndex", .handler = GetMWKListCurIndex},
    {.name = "SetMWKListCurIndex", .handler = SetMWKListCurIndex},
    {.name = "GetMWKListString", .handler = GetMWKListString},
    {.name = "GetMWKTitle", .handler = GetMWKTitle},
    {.name = "GetAIShuffle", .handler = GetAIShuffle},
    {.name = "GetAIVolume", .handler = GetAIVolume},
    {.name = "GetAIVexaura", .handler = GetAIVexaura},
};

// Getters and setters are independent entries, and nothing here requires a pair. GetSysBattery and
// GetSysVersion stand without a setter, SetSysInitCountry and SetSysUSBConnection without a
// getter. A command that is defined but not listed is still compiled and linked, yet this start-up
// pass does not register it.
const fsc2_handler_entry system_fsc2_handler[18] = {
    {.name = "GetSysCtrlHoldState", .handler = GetSysCtrlHoldState},
    {.name = "SetSysCtrlHoldState", .handler = SetSysCtrlHoldState},
    {.name = "GetSysHoldKey", .handler = GetSysHoldKey},
    {.name = "GetSysBattery", .handler = GetSysBattery},
    {.name = "GetSysTotalSize", .handler = GetSysTotalSize},
    {.name = "GetSysFreeSize", .handler = GetSysFreeSize},
    {.name = "GetSysVersion", .handler = GetSysVersion},
    {.name = "GetSysDeviceName", .handler = GetSysDeviceName},
    {.name = "GetSysBuildDate", .handler = GetSysBuildDate},
    {.name = "GetSysHeadphoneMode", .handler = GetSysHeadphoneMode},
    {.name = "SetSysHeadphoneMode", .handler = SetSysHeadphoneMode},
    {.name = "GetSysOutputStatus", .handler = GetSysOutputStatus},
    {.name = "GetSysQuickButton", .handler = GetSysQuickButton},
    {.name = "SetSysQuickButton", .handler = SetSysQuickButton},
    {.name = "GetSysRegion", .handler = GetSysRegion},
    {.name = "SetSysRegion", .handler = SetSysRegion},
    {.name = "SetSysInitCountry", .handler = SetSysInitCountry},
    {.name = "SetSysUSBConnection", .handler = SetSysUSBConnection},
};

// SetDisLCDAutoOffReset is a command of its own next to SetDisLCDAutoOff. The longer name begins
// with the whole of the shorter one, so searching for the shorter text finds both entries; make
// sure which one is being changed.
const fsc2_handler_entry display_fsc2_handler[9] = {
    {.name = "GetDisLanguage", .handler = GetDisLanguage},
    {.name = "SetDisLanguage", .handler = SetDisLanguage},
    {.name = "GetDisPlayTime", .handler = GetDisPlayTime},
    {.name = "SetDisPlayTime", .handler = SetDisPlayTime},
    {.name = "GetDisLCDAutoOff", .handler = GetDisLCDAutoOff},
    {.name = "SetDisLCDAutoOff", .handler = SetDisLCDAutoOff},
    {.name = "GetDisBrightness", .handler = GetDisBrightness},
    {.name = "SetDisBrightness", .handler = SetDisBrightness},
    {.name = "SetDisLCDAutoOffReset", .handler = SetDisLCDAutoOffReset},
};

// Some names differ only by a suffix or a middle part and are bound to different functions:
// GetVexauraIndex, GetVexauraIndexEx and GetVexUserIndex are three commands. Most settings are
// listed as a getter followed by its setter, but the last EQ entries are grouped the other way,
// three getters for gain, centre frequency and width and then the three setters in the same order.
// Keep that in mind when adding a band parameter, since its two entries do not sit next to each
// other.
const fsc2_handler_entry vexaura_fsc2_handler[36] = {
    {.name = "GetVexauraIndex", .handler = GetVexauraIndex},
    {.name = "SetVexauraIndex", .handler = SetVexauraIndex},
    {.name = "GetVexauraIndexEx", .handler = GetVexauraIndexEx},
    {.name = "SetVexauraIndexEx", .handler = SetVexauraIndexEx},
    {.name = "GetVexUserPresetNum", .handler = GetVexUserPresetNum},
    {.name = "SetVexUserPresetNum", .handler = SetVexUserPresetNum},
    {.name = "GetVexUserIndex", .handler = GetVexUserIndex},
    {.name = "SetVexUserIndex", .handler = SetVexUserIndex},
    {.name = "GetVexUserClarity", .handler = GetVexUserClarity},
    {.name = "SetVexUserClarity", .handler = SetVexUserClarity},
    {.name = "GetVexUserDPB", .handler = GetVexUserDPB},
    {.name = "SetVexUserDPB", .handler = SetVexUserDPB},
    {.name = "GetVexUser3DS", .handler = GetVexUser3DS},
    {.name = "SetVexUser3DS", .handler = SetVexUser3DS},
    {.name = "GetVexUserMPE", .handler = GetVexUserMPE},
    {.name = "SetVexUserMPE", .handler = SetVexUserMPE},
    {.name = "GetVexUserSTE", .handler = GetVexUserSTE},
    {.name = "SetVexUserSTE", .handler = SetVexUserSTE},
    {.name = "GetVexUserReverb", .handler = GetVexUserReverb},
    {.name = "SetVexUserReverb", .handler = SetVexUserReverb},
    {.name = "GetVexUserReverbMode", .handler = GetVexUserReverbMode},
    {.name = "SetVexUserReverbMode", .handler = SetVexUserReverbMode},
    {.name = "GetVexUserChorus", .handler = GetVexUserChorus},
    {.name = "SetVexUserChorus", .handler = SetVexUserChorus},
    {.name = "GetVexUserChorusMode", .handler = GetVexUserChorusMode},
    {.name = "SetVexUserChorusMode", .handler = SetVexUserChorusMode},
    {.name = "GetVexEQTotalBand", .handler = GetVexEQTotalBand},
    {.name = "GetVexEQTotalFreqPerBand", .handler = GetVexEQTotalFreqPerBand},
    {.name = "GetVexEQCenterFreqData", .handler = GetVexEQCenterFreqData},
    {.name = "GetVexUserEQBandGain", .handler = GetVexUserEQBandGain},
    {.name = "GetVexUserEQCenterFreq", .handler = GetVexUserEQCenterFreq},
    {.name = "GetVexUserEQBandWidth", .handler = GetVexUserEQBandWidth},
    {.name = "SetVexUserEQBandGain", .handler = SetVexUserEQBandGain},
    {.name = "SetVexUserEQCenterFreq", .handler = SetVexUserEQCenterFreq},
    {.name = "SetVexUserEQBandWidth", .handler = SetVexUserEQBandWidth},
    {.name = "GetVexUserData", .handler = GetVexUserData},
};

// GetTimAlarmState has no setter in the table, and SetTimSettingMode and SetTimTime have no
// getter. SetTimTime and SetTimAlarmTime are separate commands; as their functions share a
// signature, swapping the two would go unnoticed by the compiler.
const fsc2_handler_entry timer_fsc2_handler[17] = {
    {.name = "GetTimAlarmDuration", .handler = GetTimAlarmDuration},
    {.name = "SetTimAlarmDuration", .handler = SetTimAlarmDuration},
    {.name = "GetTimAlarmRepeat", .handler = GetTimAlarmRepeat},
    {.name = "SetTimAlarmRepeat", .handler = SetTimAlarmRepeat},
    {.name = "GetTimAlarmMode", .handler = GetTimAlarmMode},
    {.name = "SetTimAlarmMode", .handler = SetTimAlarmMode},
    {.name = "GetTimAlarmTime", .handler = GetTimAlarmTime},
    {.name = "SetTimAlarmTime", .handler = SetTimAlarmTime},
    {.name = "GetTimAlarmState", .handler = GetTimAlarmState},
    {.name = "GetTim24HDisplay", .handler = GetTim24HDisplay},
    {.name = "SetTim24HDisplay", .handler = SetTim24HDisplay},
    {.name = "GetTimSleep", .handler = GetTimSleep},
    {.name = "SetTimSleep", .handler = SetTimSleep},
    {.name = "GetTimAutoOff", .handler = GetTimAutoOff},
    {.name = "SetTimAutoOff", .handler = SetTimAutoOff},
    {.name = "SetTimSettingMode", .handler = SetTimSettingMode},
    {.name = "SetTimTime", .handler = SetTimTime},
};

// The names start with EtcUsr but are registered from this table, not from etc_fsc2_handler. The
// table decides which Init function registers a command, and so how early in the pass it is
// offered; the prefix plays no part.
const fsc2_handler_entry userdata_fsc2_handler[6] = {
    {.name = "EtcUsrGetNumber", .handler = EtcUsrGetNumber},
    {.name = "EtcUsrSetNumber", .handler = EtcUsrSetNumber},
    {.name = "EtcUsrGetString", .handler = EtcUsrGetString},
    {.name = "EtcUsrSetString", .handler = EtcUsrSetString},
    {.name = "EtcUsrGetMainmenu", .handler = EtcUsrGetMainmenu},
    {.name = "EtcUsrSetMainmenu", .handler = EtcUsrSetMainmenu},
};

// The registry's start-up registration of the tables above, kept beside them
// so that the registry itself knows no command.
namespace {

// Takes the array by reference so that N is deduced from the table's type. A plain pointer
// parameter would lose the length, and each caller would have to pass a count that could disagree
// with the table. With the reference, etc_fsc2_handler arrives with N = 50 and the loop covers
// exactly 50 elements, with no end marker needed in the data. Only real arrays are accepted; a
// pointer to entries does not compile.
template <size_t N>
int register_table(const fsc2_handler_entry (&table)[N])
{
    for (const fsc2_handler_entry& entry : table) {
        // Entries are offered in table order, so the position in the list decides which ones are
        // already registered when a later one is refused.
        int result = Register_FSC2_Handler(entry);
        // Only a negative result is a failure. If the third entry of a table gives -1, the first
        // two stay registered, the rest of that table is skipped and the caller receives that same
        // -1.
        if (result < 0)
            return result;
    }
    // A zero or positive answer from the registry ends up here as plain 0, so callers cannot learn
    // anything from a positive value.
    return 0;
}

}  // namespace

// Each group has a named function without parameters because register_table is a template with a
// different instance for each table size. These wrappers give all groups the one type int (*)(),
// which lets Init_FSC2_Handlers keep them in a single array. They do not log; the failing group is
// reported by that caller.
int Init_Music_FSC2_Handlers() { return register_table(music_fsc2_handler); }
int Init_Common_Mode_Key_FSC2_Handlers() { return register_table(common_mode_key_fsc2_handler); }
int Init_Browser_FSC2_Handlers() { return register_table(browser_fsc2_handler); }
int Init_Etc_FSC2_Handlers() { return register_table(etc_fsc2_handler); }
int Init_System_FSC2_Handlers() { return register_table(system_fsc2_handler); }
int Init_Display_FSC2_Handlers() { return register_table(display_fsc2_handler); }
int Init_Vexaura_FSC2_Handlers() { return register_table(vexaura_fsc2_handler); }
int Init_Timer_FSC2_Handlers() { return register_table(timer_fsc2_handler); }
int Init_Userdata_FSC2_Handlers() { return register_table(userdata_fsc2_handler); }

// Stops at the first group that fails, so the result tells whether the whole set went in. If
// Init_Etc_FSC2_Handlers fails, the music, key and browser groups before it remain registered and
// the five groups after it are not tried. Nothing here guards against a second call: it would
// offer every entry to the registry again, and the outcome would then rest on how
// Register_FSC2_Handler answers a name it already holds.
int Init_FSC2_Handlers()
{
    // The name is carried as text beside the pointer because a function pointer cannot be turned
    // back into a name for the error message.
    struct table_init {
        const char* name;
        int (*init)();
    };
    // A new table takes effect only once its Init function is listed here; defining the table and
    // the wrapper alone registers nothing. The size is left to the compiler, so adding a row needs
    // no count to be changed, unlike the handler tables. The text has to be kept equal to the
    // function by hand, or a failure would be reported under another group's name.
    static constexpr table_init inits[] = {
        {"Init_Music_FSC2_Handlers", Init_Music_FSC2_Handlers},
        {"Init_Common_Mode_Key_FSC2_Handlers", Init_Common_Mode_Key_FSC2_Handlers},
        {"Init_Browser_FSC2_Handlers", Init_Browser_FSC2_Handlers},
        {"Init_Etc_FSC2_Handlers", Init_Etc_FSC2_Handlers},
        {"Init_System_FSC2_Handlers", Init_System_FSC2_Handlers},
        {"Init_Display_FSC2_Handlers", Init_Display_FSC2_Handlers},
        {"Init_Vexaura_FSC2_Handlers", Init_Vexaura_FSC2_Handlers},
        {"Init_Timer_FSC2_Handlers", Init_Timer_FSC2_Handlers},
        {"Init_Userdata_FSC2_Handlers", Init_Userdata_FSC2_Handlers},
    };
    for (const table_init& table : inits) {
        int result = table.init();
        if (result < 0) {
            // Reports the group and the registry's code, for example "Init_Timer_FSC2_Handlers()
            // failed (-1)!". The entry that was refused is not named, because register_table
            // returns only the number; finding it means stepping through that group's table.
            kq_scn_error("Init_FSC2_Handlers", "%s() failed (%d)!\n", table.name, result);
            return result;
        }
    }
    // Reached only when all nine groups returned 0, which means that none of the entries was
    // refused.
    return 0;
}

