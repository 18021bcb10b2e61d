// The music list: the db_index of every music file of the built storages, in
// file-database order, with the play list's saved shuffle order, kept across
// restarts in "/nand1/DB/media.db".
#pragma once

#include <cstdint>

constexpr int MTPUIDB_MAX = 140004;
constexpr uint32_t MEDIA_DB_MAGIC = 0x03690369;
constexpr const char* MEDIA_DB_PATH = "/nand1/DB/media.db";

struct MTPUIDB {
    int32_t music_count;
    int32_t list[MTPUIDB_MAX];
    int32_t shuffle_count;
    int32_t shuffle_list[MTPUIDB_MAX];  // pusShuffleList: indices into the play list
};

extern MTPUIDB* pstMTPUIDB;
// 1: the saved shuffle order matches the list and may be reused once.
extern int FDB_useStoredShuffleList;

// The whole record back to zeros (start-up).
void music_list_clear_all();

void DB_init_media_DB();
int DB_update_media_DB(int storage, int make_list, int add);
int DB_update_media_DB_intl_add(int storage);
int DB_update_media_DB_intl_remove(int storage);
int DB_update_media_DB_by_delete_file(int storage);
int DB_remove_null_entry(int32_t* array, int n);

int FDB_save_media_DB();
int FDB_load_media_DB();
