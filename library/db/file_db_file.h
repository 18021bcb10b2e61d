// The file database's saved files, one per storage on "/nand1"
// (cpdb_entry_get_dbfile_path): the tree in slot order with the storage's
// total and free size, so that a build loads it instead of scanning while
// the storage looks unchanged. Little-endian words; a live record is 31 bytes
// and its name, a deleted one 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct db_st;

constexpr const char* FDB_FILE_VERSION = "0.01";
constexpr uint32_t FDB_FILE_TABLE_ENTRIES = 25;
constexpr uint32_t FDB_FILE_WORD_8 = 8;
constexpr uint32_t FDB_FILE_HEADER_MAGIC = 0x12312312;
constexpr uint32_t FDB_FILE_RECORD_MAGIC = 0x45645645;
constexpr uint32_t FDB_FILE_TRAILER = 0x78978978;
constexpr long FDB_FILE_STAMP_OFFSET = 12;  // the free size

// The loader's open file and whole-file buffer, left for the build thread's
// clean-up when a stop interrupts a load.
extern FILE* FDB_LOAD_fp;
extern unsigned char* FDB_LOAD_buf;

// Writes the storage's database (in blocks of at most 32000 bytes, gathered
// in a buffer of the save's own), then re-stamps the internal storage's
// file. 0; -1000 when the file cannot be created; -9 (file left empty) when
// the storage's total size reads 0; another negative value when a write fails.
int FDB_entry_save_db(int storage);
// Writes the storage's current free size at offset 12 of its file (created
// when missing, not truncated). The size, or -1 when it cannot be written.
int FDB_update_free_size(int storage);

// Loads the storage's file: 0; -1 unreadable; -2 shorter than 4 bytes; -3
// wrong trailer; -4 another version; -5 a header word, record or link that is
// not sound (the storage's size changed, among others); -1000 stopped. Every
// result from -1 to -5 deletes the file; a damaged one is named on stderr.
int cpdb_entry_make_db_by_load(int storage);
// The part after the version: checks the header words in rest (the bytes up
// to the trailer), creates the database anew and fills its slots. 0; -10 and
// -11 for another total or free size; -31 and -32 for the two constants; -1
// for the magic, a record or a link that is not sound; -20 for another
// storage; -1000 stopped.
int cpdb_entry_make_db_from_buf(int storage, db_st* db, const unsigned char* rest, size_t size);
// A little-endian number of 4 or 8 bytes.
uint64_t FDB_str2Num(const unsigned char* bytes, int length);

// The build's load: the SD card waits 1 s first; three tries 1 s apart; the
// track-list sources loaded with it. 0 loaded; -1 to be scanned (the
// embedded sources kept as spares); -1000 stopped.
int cpdb_entry_db_initialize(int storage);
