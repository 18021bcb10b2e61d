// Deleting from the browser: the whole folder list or a selection of it
// leaves the storage, the file database, the music list, the track lists,
// the play list and the tag database together, while playback pauses around
// it (or stops, when the playing track is among the deleted). Runs on the UI
// tick inside the movie's delete commands, which hold the file-system lock.
// Nothing is ever deleted at the list of storages.
#pragma once

// What a delete asks of the scenario layer, which fills it at start-up.
struct brws_delete_hooks {
    int (*SCN_MUSIC_pause)(int force);
    int (*SCN_MUSIC_resume)();
    void (*SCN_MUSIC_stop_and_wait_until_state_update)();
    // Posts scenario message 8: kind 1 empties the play list, others repair it.
    int (*SCN_LIST_playlist_update_by_delete_file)(int kind);
};
void BRWS_set_delete_hooks(const brws_delete_hooks& hooks);

// Deletes the entries at n positions of the current list (category 0):
// the new count of the list, -1 for n < 1. *nothing_deleted is 1 when there
// were targets and none of them went.
int BRWS_delete(int n, const int* positions, int* nothing_deleted);
// The removal itself: the new count of the list, -1 for n < 1;
// *playing_affected is 1 when the playing track was among the deleted.
int UI_BRW_Delete(int n, const int* positions, int* playing_affected);
// Moves the entries of the current list that are not 0 together, and lowers
// the folder count by the folders removed.
void browser_update_by_delete_file();
