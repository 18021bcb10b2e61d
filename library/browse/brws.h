// Browser: what the control core calls so far. Interim
// (library/browse/brws_interim.cpp) until the browser is built.
#pragma once

// The recently-played record: the fields the scenario layer reads.
struct recently_played_info {
    int db_index;          // saved track
    int brws_category;     // BRWS_CATEGORY; 6 track lists
    int tracklist_entry;   // entry in the track list
    char path[2048];
};

// Clears the browser state and loads the saved search record; 0.
int BRWS_initialize_onBooting();
// Writes the saved search record; 0.
int BRWS_destroy();
// The recently-played record of mode 0, else NULL.
recently_played_info* BRWS_get_played_info(int mode);
void BRWS_played_info_file_store();
void BRWS_set_after_ums_mode_flag(int flag);
// The flag last set (0 at start): 1 after the storage was handed to a USB host.
int BRWS_get_after_ums_mode_flag();

// Resets the saved search record; 0.
int BRWS_etc_info_init();

// Resume point of the saved track of mode 0 (kept in the record in memory):
// stored or read only when db_index is the saved track; load gives 0, or -1
// for another track.
void BRWS_played_resume_info_data_store(int mode, int db_index, int position_ms, int total_ms);
int BRWS_played_resume_info_data_load(int mode, int db_index, int* position_ms, int* total_ms);
