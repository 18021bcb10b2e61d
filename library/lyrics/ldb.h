// LDB lyric frames: timed lines embedded where ordinary lyrics would be (an
// ID3v2 "USLT" frame in MP3, the ASF descriptor "WM/Lyrics" in WMA, a comment
// "LDB=USLT" in Ogg), found at a track's start and shown page by page.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int LDB_DATA_SIZE = 131072;
constexpr int LDB_WORK_SIZE = 512;

// Where a frame was found.
enum {
    LDB_CONTAINER_MP3 = 1,
    LDB_CONTAINER_WMA = 2,
    LDB_CONTAINER_OGG = 3,
};

struct ldb1_t {
    int32_t exists;
    int32_t disp_rows;
    int32_t row_bytes;
    int32_t data_len;
    int32_t time_base;
    int32_t total_lines;
    int32_t read_pos;
    unsigned char* data;
    int32_t data_size;
    unsigned char* work;
    int32_t work_size;
    int32_t container;
    int32_t org_lines;
};

struct ldb1_line_info {
    uint32_t time;  // 10 ms units
    int32_t size;   // text bytes
    const unsigned char* text;
};

extern ldb1_t ldb1;
extern int LDB_Type;
extern int LDB_MaxChars;
extern int LDB_Columns;
extern unsigned char ldb_buf[LDB_DATA_SIZE];
extern unsigned char ldb_decode_buf[LDB_WORK_SIZE];
extern unsigned char* ldb_disp_buf;

// Glue of the lyrics thread.
void LDB_Init();
int LDB_Check(int media_type, const char* path);
void LDB_SetConfig(int line_width, int rows);
void LDB_Display(int unused);
void LDB_DrawSyncLyrics(int push);
void LDB_Deinit();

int ldb_fread(FILE* file, void* buffer, int n);
int ldb_fseek(FILE* file, long offset, int whence);
long ldb_ftell(FILE* file);
int ldb_to_unicode(const unsigned char* utf8, unsigned short* out, int n);
int ldb_get_char_width(unsigned short unit);

// The reader.
void ldb1_init(ldb1_t* ldb);
void ldb1_set_buf(ldb1_t* ldb, unsigned char* buffer, int size);
void ldb1_set_decode_buf(ldb1_t* ldb, unsigned char* buffer, int size);
int ldb1_find_frame_mp3(ldb1_t* ldb, FILE* file);
int ldb1_find_frame_wma(ldb1_t* ldb, FILE* file);
int ldb1_find_frame_ogg(ldb1_t* ldb, FILE* file);
int ldb1_check_format(ldb1_t* ldb, const unsigned char* bytes, int container);
int ldb1_ready_data(ldb1_t* ldb, FILE* file, int n);
int ldb1_find_first(ldb1_t* ldb, unsigned char* rows_buffer, uint32_t time);
int ldb1_find_next(ldb1_t* ldb, unsigned char* rows_buffer, uint32_t time);
int ldb1_find_line(ldb1_t* ldb, unsigned char* rows_buffer, uint32_t time, int row);
int ldb1_exists(const ldb1_t* ldb);
int ldb1_get_total_lines(const ldb1_t* ldb);
int ldb1_get_org_lines(const ldb1_t* ldb);
int ldb1_get_line_info(const ldb1_t* ldb, int index, ldb1_line_info* out);
uint32_t ldb1_decode_time(const ldb1_t* ldb, unsigned b2, unsigned b3, unsigned b4);
uint32_t ldb1_decode_int(unsigned b1, unsigned b2, unsigned b3, unsigned b4);
uint32_t ldb1_read_int(unsigned b1, unsigned b2, unsigned b3, unsigned b4);
void ldb1_set_disp(ldb1_t* ldb, int rows, int row_bytes);
