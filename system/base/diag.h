// Diagnostic lines. Each subsystem writes one style, always with the reporting
// function's name first; a line is written with one call so threads never mix.
#pragma once

#include <cstdio>

// Scenario layer, hardware layer, UI host (standard output).
void kq_scn_error(const char* func, const char* fmt, ...) __attribute__((format(printf, 2, 3)));  // "[%s] ERROR - "
void kq_scn_note(const char* func, const char* fmt, ...) __attribute__((format(printf, 2, 3)));   // "[%s] "
// Library database, browser, play list (standard output).
void kq_db_error(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));  // "***ERROR*** [%s](%d) - "
// Tag database (standard output): "[TDB] %s: %s (%d)\n".
void kq_tdb_note(const char* func, const char* message, int code);
// Per-track graph code (standard error): "[%s](%d) - ".
void kq_graph_note(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Media framework, component framework and output (standard error): "[%s][%d]".
void kq_media_note(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

#define SCN_ERROR(...) kq_scn_error(__func__, __VA_ARGS__)
#define SCN_NOTE(...) kq_scn_note(__func__, __VA_ARGS__)
#define DB_ERROR(...) kq_db_error(__func__, __LINE__, __VA_ARGS__)
#define TDB_NOTE(message, code) kq_tdb_note(__func__, (message), (code))
#define GRAPH_NOTE(...) kq_graph_note(__func__, __LINE__, __VA_ARGS__)
#define MEDIA_NOTE(...) kq_media_note(__func__, __LINE__, __VA_ARGS__)
