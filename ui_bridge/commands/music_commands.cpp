// The music screens' commands: transport keys, play settings, the
// now-playing texts, times and format, the level meter, album art, the
// listening-history marks and lyrics; and the keys valid in every mode.
// Transport posts its scenario message and answers 1 at once (also when the
// queue refuses it): the movie learns the outcome from F8 and F12. Everything
// else reads or sets state here, in the tick.
#include "ui_bridge/commands/fsc2_commands.h"

#include "library/art/albumart.h"
#include "library/browse/plist.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/path_query.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "library/lyrics/lyrics_process.h"
#include "playback/engine/ai_audio.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/alsa_output.h"
#include "playback/output/gapless_queue.h"
#include "system/base/char_encoding.h"
#include "system/base/message_queue.h"
#include "system/base/path_size.h"
#include "system/scenario/scn_codec.h"
#include "system/scenario/scn_key.h"
#include "system/scenario/scn_list.h"
#include "system/scenario/scn_mode.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_power.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "ui_bridge/commands/fsc2_args.h"
#include "ui_bridge/host/flash_host.h"

#include <climits>
#include <cstdio>
#include <vector>

namespace {

// Texts of the current-song cache and the tag database: 511 bytes and a NUL.
constexpr int TRACK_TEXT_BYTES = 512;
// The most of the unsynchronised lyrics the movie is handed at once.
constexpr int LYRICS_TEXT_BYTES = 16384;
// UTF8_Buffer takes three bytes per unit and the terminator.
constexpr int UTF8_BUFFER_UNITS = 50000;
// Type code of SACD disc images in the file database.
constexpr int EXT_INFO_ISO = 13;
// Favourite groups hold at most 70000 songs; the movie tells "full" by -2.
constexpr int FAVORITE_FULL = -2;

// A scenario message without data.
int post(int message, QueueMessageHandler handler)
{
    SCN_Message_Queue_Add_Command(message, nullptr, handler);
    return 1;
}

// A scenario message with one heap int.
int post_int(int message, int value, QueueMessageHandler handler)
{
    SCN_Message_Queue_Add_Int(message, value, handler);
    return 1;
}

// A scan step of a held key; a pending seek, move or play makes the movie's
// repeats wait (answered 1 all the same).
int post_scan(int message, int value, QueueMessageHandler handler)
{
    if (SCN_MUSIC_get_ignore_long_key_flag() == 1)
        return 1;
    return post_int(message, value, handler);
}

// The db_index at a play-list position; 0 when the lookup fails.
int db_index_at(int position)
{
    int db_index = 0;
    if (PLIST_get_item_by_pl_index(position, 0, &db_index, nullptr, nullptr) != 0)
        return 0;
    return db_index;
}

// One tag text (cache field 0 title .. 6 disc number) of the item at the
// position into the variable: the position, or -1 with the variable untouched.
int track_text(int argc, char** argv, int field)
{
    if (argc < 2)
        return -1;
    const int position = fsc2_arg_int(argv, 0);
    int db_index = 0;
    if (PLIST_get_item_by_pl_index(position, 0, &db_index, nullptr, nullptr) != 0)
        return -1;
    char text[TRACK_TEXT_BYTES] = "";
    if (DB_get_music_info(db_index, field, text) != 0)
        return -1;
    SCN_FLASH_set_value(argv[1], text, nullptr);
    return position;
}

// The wheel popup closes before a jump, so that the movie redraws without it.
void close_wheel_popup()
{
    if (get_state_wheel_popup() != 1)
        return;
    set_state_wheel_popup(0);
    SCN_FLASH_send_F3_key();
}

}  // namespace

// ---- Transport ----

int KeyAudPlay(int, char**) { return post(39, SCN_MUSIC_process_KeyAudPlay); }
int KeyAudPause(int, char**) { return post(41, SCN_MUSIC_process_KeyAudPlay); }
int KeyAudStop(int, char**) { return post(40, SCN_MUSIC_process_KeyAudStop); }
int KeyAudShortFF(int, char**) { return post(42, SCN_MUSIC_process_KeyAudShortFF); }
int KeyAudShortREW(int, char**) { return post(43, SCN_MUSIC_process_KeyAudShortREW); }

int KeyAudLongFF(int argc, char** argv) { return argc < 1 ? -1 : post_scan(44, fsc2_arg_int(argv, 0), SCN_MUSIC_process_KeyAudLongFF); }
int KeyAudLongREW(int argc, char** argv) { return argc < 1 ? -1 : post_scan(45, fsc2_arg_int(argv, 0), SCN_MUSIC_process_KeyAudLongREW); }

int KeyAudDirectSeek(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    close_wheel_popup();
    const long long ms = static_cast<long long>(fsc2_arg_int(argv, 0)) * 1000;
    const int position = ms > INT_MAX ? INT_MAX : ms < INT_MIN ? INT_MIN : static_cast<int>(ms);
    return post_int(46, position, SCN_MUSIC_process_KeyAudDirectSeek);
}

int KeyAudABMode(int, char**) { return SCN_MUSIC_KeyAudABMode(); }
int KeyAudABModeClear(int, char**) { return SCN_MUSIC_abmode_clear(); }

int KeyAudFavorite2(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '\0')
        return -1;
    char path[KQ_PATH_BYTES];
    if (DB_replace_to_original_filepath(path, sizeof path, argv[1]) != 0)
        return -1;
    const int db_index = DB_info_get_db_index_by_filepath(path);
    if (DB_info_is_invalid_index(db_index) != 0)
        return -1;
    const int added = tdb_favorite_add_file_db_id_list(fsc2_arg_int(argv, 0), 1, &db_index);
    if (added == TDB_FAVORITE_GROUP_FULL)
        return FAVORITE_FULL;
    return added < 0 ? -1 : added;
}

int GetLongKeyStatus(int, char**) { return get_key_repeat_status(); }

// ---- Play settings ----

int GetAudSkipLength(int, char**) { return setting_GetMusicSkipLength(); }
int SetAudSkipLength(int argc, char** argv) { return argc < 1 ? -1 : setting_SetMusicSkipLength(fsc2_arg_int(argv, 0), 1); }
int GetAudScanSpeed(int, char**) { return setting_GetMusicScanSpeed(); }
int SetAudScanSpeed(int argc, char** argv) { return argc < 1 ? -1 : setting_SetMusicScanSpeed(fsc2_arg_int(argv, 0), 1); }
int GetAudResume(int, char**) { return setting_GetMusicResume(); }
int SetAudResume(int argc, char** argv) { return argc < 1 ? -1 : setting_SetMusicResume(fsc2_arg_int(argv, 0), 1); }
int GetAudRepeat(int, char**) { return setting_GetMusicRepeat(); }
int GetAudShuffle(int, char**) { return setting_GetMusicShuffle(); }
int GetAudBoundary(int, char**) { return setting_GetMusicBoundary(); }

// Repeat, shuffle and scope change the play list: the scenario thread sets them.
int SetAudRepeat(int argc, char** argv) { return argc < 1 ? -1 : post_int(49, fsc2_arg_int(argv, 0), SCN_MUSIC_process_SetAudRepeat); }
int SetAudShuffle(int argc, char** argv) { return argc < 1 ? -1 : post_int(50, fsc2_arg_int(argv, 0), SCN_MUSIC_process_SetAudShuffle); }
int SetAudBoundary(int argc, char** argv) { return argc < 1 ? -1 : post_int(51, fsc2_arg_int(argv, 0), SCN_MUSIC_process_SetAudBoundary); }

int GetAudSilenceDelete(int, char**) { return setting_GetMusicSilenceDelete(); }
int SetAudSilenceDelete(int argc, char** argv) { return argc < 1 ? -1 : setting_SetMusicSilenceDelete(fsc2_arg_int(argv, 0), 1); }
int GetAudRotationHold(int, char**) { return setting_GetRotationHold(); }
int SetAudRotationHold(int argc, char** argv) { return argc < 1 ? -1 : setting_SetRotationHold(fsc2_arg_int(argv, 0), 1); }
int GetAudPlayerSkinType(int, char**) { return setting_GetPlayerSkinType(); }
int SetAudPlayerSkinType(int argc, char** argv) { return argc < 1 ? -1 : setting_SetPlayerSkinType(fsc2_arg_int(argv, 0), 1); }
int GetAudLevelmeterType(int, char**) { return setting_GetLevelmeterType(); }
int SetAudLevelmeterType(int argc, char** argv) { return argc < 1 ? -1 : setting_SetLevelmeterType(fsc2_arg_int(argv, 0), 1); }

int SetAudVolume(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    const int level = fsc2_arg_int(argv, 0);
    SCN_POWER_reset_timers();
    setting_SetEtcHeadsetVolumeLevel(level, 1);
    // The movie shows the level the store kept, refused or not.
    SCN_MUSIC_update_UI();
    return level;
}

int GetAudABMode(int, char**) { return get_state_music_abmode(); }

int GetAudABModeStartTime(int, char**)
{
    const int ms = get_state_music_abmode_start_time();
    return ms < 0 ? 0 : ms / 1000;
}

int GetAudABModeEndTime(int, char**)
{
    const int ms = get_state_music_abmode_end_time();
    return ms < 0 ? 0 : ms / 1000;
}

// ---- Common mode keys ----

int KeyComPlus(int argc, char** argv)
{
    if (argc < 1) {
        if (get_state_volume_warning() == 1)
            set_state_volume_warning(2);
        SCN_CODEC_process_keyaction_reset_volume_accel();
        SCN_MUSIC_process_KeyComPlus(nullptr);
        return setting_GetEtcHeadsetVolumeLevel();
    }
    const int mode = fsc2_arg_int(argv, 0);
    if (mode == -1) {
        set_state_volume_warning(0);
    } else if (mode == 0) {
        SCN_CODEC_process_keyaction_reset_volume_accel();
        SCN_MUSIC_process_KeyComPlus(nullptr);
        // The step crossed the warning level: the movie shows the warning first.
        if (get_state_volume_warning() == 1) {
            SCN_FLASH_send_F6_key();
            return -2;
        }
    }
    return setting_GetEtcHeadsetVolumeLevel();
}

int KeyComMinus(int, char**)
{
    SCN_CODEC_process_keyaction_reset_volume_accel();
    SCN_MUSIC_process_KeyComMinus(nullptr);
    return setting_GetEtcHeadsetVolumeLevel();
}

int KeyComShortPlay(int, char**) { return post(28, SCN_MUSIC_process_KeyComShortPlay); }
int KeyComShortFF(int, char**) { return post(29, SCN_MUSIC_process_KeyComShortFF); }
int KeyComShortREW(int, char**) { return post(30, SCN_MUSIC_process_KeyComShortREW); }
int KeyComLongFF(int, char**) { return post(31, SCN_MUSIC_process_KeyComLongFF); }
int KeyComLongREW(int, char**) { return post(32, SCN_MUSIC_process_KeyComLongREW); }

// ---- Track information ----

int GetAudTitle(int argc, char** argv) { return track_text(argc, argv, 0); }
int GetAudAlbum(int argc, char** argv) { return track_text(argc, argv, 1); }
int GetAudArtist(int argc, char** argv) { return track_text(argc, argv, 2); }
int GetAudComposer(int argc, char** argv) { return track_text(argc, argv, 3); }
int GetAudGenre(int argc, char** argv) { return track_text(argc, argv, 4); }
int GetAudYear(int argc, char** argv) { return track_text(argc, argv, 5); }
int GetAudDiskNum(int argc, char** argv) { return track_text(argc, argv, 6); }

int GetAudPlaylistItem(int argc, char** argv)
{
    if (argc < 3)
        return -1;
    char title[TRACK_TEXT_BYTES] = "";
    char artist[TRACK_TEXT_BYTES] = "";
    const int found = tdb_get_audio_title_n_artist_name_by_file_db_id(db_index_at(fsc2_arg_int(argv, 0)), title,
                                                                      sizeof title, artist, sizeof artist);
    // The play-list screen clears its row when nothing was found.
    if (found != 1)
        title[0] = artist[0] = '\0';
    SCN_FLASH_set_value(argv[1], title, nullptr);
    SCN_FLASH_set_value(argv[2], artist, nullptr);
    return found;
}

int GetAudAlbumArtTotalNum(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    int db_index = 0;
    if (PLIST_get_item_by_pl_index(fsc2_arg_int(argv, 0), 0, &db_index, nullptr, nullptr) != 0)
        return -1;
    return DB_get_music_albumart_totalnum(db_index);
}

int GetAudCurAlbumIndex(int, char**)
{
    int db_index = list_get_current_db_index_music_mode();
    // A virtual track's album is that of the audio file it plays from.
    if (DB_is_CUE_db_index(db_index) != 0) {
        char path[KQ_PATH_BYTES] = "";
        if (KQ_CUE_info_get_tentry_filepath(db_index, path) != 0)
            return 0;
        db_index = DB_info_get_db_index_by_filepath(path);
    }
    if (DB_info_is_invalid_index(db_index) != 0)
        return 0;
    const int album = tdb_get_album_index_by_file_db_id(db_index);
    return album < 0 ? 0 : album;
}

int GetAudPlaylistFile(int, char**)
{
    const int db_index = list_get_current_db_index_music_mode();
    if (DB_is_CUE_db_index(db_index) == 0)
        return 0;
    char path[KQ_PATH_BYTES] = "";
    if (KQ_CUE_info_get_tentry_filepath(db_index, path) == 0 && DB_info_extract_ext_of_file(path) == EXT_INFO_ISO)
        return 2;
    return PLIST_get_current_item_cue_or_sacd() == 4 ? 4 : 1;
}

int GetAudPLItemType(int, char**) { return audio_dec_process_get_cue_item_type(); }
int GetAudIsPlayScreen(int, char**) { return SCN_MUSIC_is_play_screen(); }

// ---- Times and format ----

int GetAudPlayTime(int, char**) { return fsc2_seconds_of_ms(SCN_MUSIC_get_playtime()); }
int GetAudPlayTimeOriginal(int, char**) { return fsc2_seconds_of_ms(SCN_MUSIC_get_original_playtime()); }
int GetAudTotalTime(int, char**) { return fsc2_seconds_of_ms(SCN_MUSIC_get_totaltime()); }
int GetAudBitRate(int, char**) { return static_cast<int>(audio_dec_process_get_bitrate() / 1000); }
int GetAudBitRateEx(int, char**) { return static_cast<int>(audio_dec_process_get_bitrate()); }
int GetAudSampleRate(int, char**) { return static_cast<int>(audio_dec_process_get_samplerate() / 1000); }

// In USB DAC operation the format is the host's, which the DAC reports.
int GetAudSampleRateEx(int, char**)
{
    if (get_state_mode() == SCN_MODE_USB)
        return SCN_CODEC_get_DAC_samplerate();
    return static_cast<int>(audio_dec_process_get_samplerate());
}

int GetAudBitPerSample(int, char**)
{
    if (get_state_mode() == SCN_MODE_USB)
        return SCN_CODEC_get_DAC_bit();
    return audio_dec_process_get_bitpersample(0);
}

int GetAudChannel(int, char**) { return audio_dec_process_get_channel(); }
int GetAudVBR(int, char**) { return audio_dec_process_get_is_vbr(); }
int GetAudIsNativeDSD(int, char**) { return KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() == 1 ? 1 : 0; }

int GetAudCodec(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    SCN_FLASH_set_value(argv[0], audio_dec_process_get_codec_string(), nullptr);
    const int play = get_state_play();
    return play == 1 || play == 2 ? 1 : -1;
}

// ---- Level meter ----

int GetAudVolumeLevelMeter(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    const bool both = argc >= 4;
    int left = 0, left_shown = 0, right = 0, right_shown = 0;
    KQ_GAPLESS_GET_VOLUME_LEVEL_METER(both ? 1 : 0, &left, &left_shown, &right, &right_shown);
    const int all[4] = {left, right, left_shown, right_shown};
    // With two or three names only the shown levels.
    const int* values = both ? all : all + 2;
    for (int i = 0; i < (both ? 4 : 2); i++) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", values[i]);
        SCN_FLASH_set_value(argv[i], text, nullptr);
    }
    return 1;
}

// ---- Album art ----

int SetAudAlbumArtIndex(int argc, char** argv) { return argc < 1 ? -1 : kq_image_set_albumart_index(fsc2_arg_int(argv, 0)); }

int SetAudAlbumArtNormalSize(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    const int size = fsc2_arg_int(argv, 0);
    return set_state_album_art_size(0, size, size) == 0 ? size : -1;
}

int SetAudAlbumArtBlurSize(int argc, char** argv)
{
    return argc < 2 ? -1 : set_state_album_art_size(1, fsc2_arg_int(argv, 0), fsc2_arg_int(argv, 1));
}

int SetAudAlbumBMCSize(int argc, char** argv)
{
    return argc < 1 ? -1 : set_state_album_art_size(2, fsc2_arg_int(argv, 0), fsc2_arg_int(argv, 0));
}

int SetAudAlbumBMC2Size(int argc, char** argv)
{
    return argc < 1 ? -1 : set_state_album_art_size(3, fsc2_arg_int(argv, 0), fsc2_arg_int(argv, 0));
}

// ---- Listening history ----

int SetAudViewSongInfo(int, char**)
{
    ai_audio_add_priority(list_get_current_db_index_music_mode(), 6);
    return 1;
}

int SetAudViewLyrics(int, char**)
{
    ai_audio_add_priority(list_get_current_db_index_music_mode(), 7);
    return 1;
}

// ---- Lyrics ----

int GetLrsType(int, char**) { return SCN_MUSIC_process_GetAudLyricsType(); }
int GetLrsCheckNormally(int, char**) { return SCN_MUSIC_process_GetCheckNormally(); }

int SetLrsCheckNormallyClear(int, char**)
{
    SCN_MUSIC_process_ClearCheckNormally();
    return 0;
}

int GetLrsNoTimeInfoLineCount(int, char**) { return SCN_MUSIC_process_GetAudLyricsUnsyncLineCount(); }

int GetLrsNoTimeInfoLineString(int argc, char** argv)
{
    if (argc < 2)
        return 0;
    char* text = nullptr;
    const int length = SCN_MUSIC_process_GetAudLyricsUnsyncLineText(fsc2_arg_int(argv, 0), &text);
    if (text == nullptr || length <= 0) {
        SCN_FLASH_set_value(argv[1], "### error ###", nullptr);
        return length;
    }
    // Up to three bytes per unit and the terminator.
    std::vector<char> utf8(static_cast<size_t>(length + 1) * 4);
    CHAR_ENCODING_UnicodeToUTF8(utf8.data(), reinterpret_cast<const unsigned short*>(text), length);
    SCN_FLASH_set_value(argv[1], utf8.data(), nullptr);
    return length;
}

int GetLrsNoTimeInfoAllString(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    unsigned short* text = nullptr;
    const int bytes = lyrics_process_get_lyrics_has_no_timeinfo(&text);
    if (text == nullptr || bytes <= 0)
        return 0;
    // The whole text, carriage returns dropped afterwards: the converter that
    // drops them itself reads no more than 15360 units.
    const int units = bytes / 2 < UTF8_BUFFER_UNITS ? bytes / 2 : UTF8_BUFFER_UNITS;
    const int converted = CHAR_ENCODING_UnicodeToUTF8(UTF8_Buffer, text, units);
    int length = 0;
    for (int i = 0; i < converted; i++)
        if (UTF8_Buffer[i] != '\r')
            UTF8_Buffer[length++] = UTF8_Buffer[i];
    // The cut falls before a character that would not fit whole.
    if (length > LYRICS_TEXT_BYTES) {
        length = LYRICS_TEXT_BYTES;
        while (length > 0 && (static_cast<unsigned char>(UTF8_Buffer[length]) & 0xC0) == 0x80)
            length--;
    }
    UTF8_Buffer[length] = '\0';
    SCN_FLASH_set_value(argv[0], UTF8_Buffer, nullptr);
    return 1;
}

int SetLrsConfig(int argc, char** argv)
{
    LyricsConfig config{};
    if (argc < 1 || fsc2_parse_lyrics_config(argv[0], &config) != 0)
        return -1;
    SCN_MUSIC_process_SetAudLyricsConfig(&config);
    return 1;
}

int SetLrsTimeInfoShowHide(int argc, char** argv)
{
    if (argc < 1)
        return -1;
    const int flag = fsc2_arg_int(argv, 0);
    // A lyrics thread that is not running, or a queue that refused the post.
    if (SCN_MUSIC_process_SetAudLyricsOnOff(flag) != 0)
        return -1;
    return flag;
}
