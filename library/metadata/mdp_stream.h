// The metadata parsers' file access and text conversion: a small stack of
// containers over the file (a page-cached reader, or stdio for large files),
// the converters of every tag text encoding into UTF-8, and a few helpers.
#pragma once

#include <cstddef>
#include <cstdint>

struct mdp_stream_container {
    int32_t kind;  // 1 page-cached file, 3 Ogg logical stream, 4 stdio
    void* handle;
    size_t (*read)(void* buffer, size_t size, size_t count, void* handle);
    int (*seek)(void* handle, int64_t offset, int whence);
    int64_t (*tell)(void* handle);
    int (*close)(void* handle);
};

constexpr int MDP_STREAM_MAX_CONTAINERS = 5;

struct mdp_stream {
    int32_t count;
    mdp_stream_container containers[MDP_STREAM_MAX_CONTAINERS];
};

mdp_stream* mdp_stream_fopen(const char* path, const char* mode);
size_t mdp_stream_fread(void* buffer, size_t size, size_t count, mdp_stream* stream);
int mdp_stream_fseek(mdp_stream* stream, int64_t offset, int whence);
int64_t mdp_stream_ftell(mdp_stream* stream);
// The position in the file itself (the bottom container).
int64_t mdp_ftell(mdp_stream* stream);
int mdp_stream_fskip64(mdp_stream* stream, uint64_t count);
mdp_stream_container* mdp_stream_get_last_container(mdp_stream* stream);
int mdp_stream_add_container(mdp_stream* stream, const mdp_stream_container* container);
int mdp_stream_delete_last_container(mdp_stream* stream);
int mdp_stream_fclose(mdp_stream* stream);

// The page-cached reader (kind 1).
constexpr uint32_t MDP_FS_PAGE_SIZE = 4096;

struct mdp_fs_file {
    int fd;
    int32_t file_size;
    int32_t fd_position;
    int32_t position;
    int32_t page_offset;
    int32_t page_number;
    uint32_t cache_enabled;
    unsigned char* cache;
    uint32_t cache_size;
    int32_t cache_valid;
};

mdp_fs_file* mdp_fs_fopen(const char* path, const char* mode, int unused);
size_t mdp_fs_fread(void* buffer, size_t size, size_t count, mdp_fs_file* file);
int mdp_fs_fseek(mdp_fs_file* file, int32_t offset, int whence);
int32_t mdp_fs_ftell(mdp_fs_file* file);
int mdp_fs_fclose(mdp_fs_file* file);

// Text conversion into UTF-8.
struct mdp_iconv_data {
    int32_t type;
    void* handle;  // iconv_t; (void*)-1 = not open
    char name[20];
};

extern mdp_iconv_data mdp_iconv_data_list[];

int mdp_convert_to_output_str(const void* source, int source_length, int encoding, char* destination, int destination_size);
int mdp_iconv_convert(int encoding, const void* source, int source_length, int output_encoding, char* destination,
                      int destination_size);
void* mdp_iconv_open(int encoding);
void mdp_iconv_set_ansi_codepage_str(const char* name);
int mdp_iconv_close_all();
mdp_iconv_data* mdp_iconv_find_by_encoding_type(int encoding);

int mdp_get_image_format(const unsigned char* data, int length);
// -1 when the size does not fit the 32-bit file status, -2 for any other failure.
int64_t mdp_get_file_size(const char* path);
void mdp_memrcpy(void* destination, const void* source, size_t length);
uint32_t mdp_make_fourcc(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
