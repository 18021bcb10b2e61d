/*
 * Formats diagnostic text in a stack buffer and hands each message to stdio in one call. The
 * variadic reporters build a bracketed prefix from the function name, in some cases with the line
 * number, and pass the caller's arguments to a shared helper that appends the text and cuts it to
 * the buffer. That path adds no newline, so the caller's format must end with one.
 */
#include "system/base/diag.h"

#include <cstdarg>
#include <cstring>

#include "system/base/layer_hooks.h"

namespace {

void emit(FILE* stream, const char* prefix, const char* fmt, va_list ap)
{
    char line[4096];
    size_t used = std::strlen(prefix);
    if (used >= sizeof line)
        used = sizeof line - 1;
    std::memcpy(line, prefix, used);
    line[used] = '\0';
    int n = std::vsnprintf(line + used, sizeof line - used, fmt, ap);
    // vsnprintf returns the length the whole text would have had, so a 5000-byte message puts the
    // total past the buffer and is cut to 4095 bytes. A negative result leaves just the prefix.
    size_t total = used + (n < 0 ? 0 : static_cast<size_t>(n));
    if (total >= sizeof line)
        total = sizeof line - 1;
    std::fwrite(line, 1, total, stream);
    // Standard output may be buffered; standard error is unbuffered by default.
    if (stream == stdout)
        std::fflush(stdout);
}

}  // namespace

void kq_scn_error(const char* func, const char* fmt, ...)
{
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "[%s] ERROR - ", func);
    va_list ap;
    va_start(ap, fmt);
    emit(stdout, prefix, fmt, ap);
    va_end(ap);
}

void kq_scn_note(const char* func, const char* fmt, ...)
{
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "[%s] ", func);
    va_list ap;
    va_start(ap, fmt);
    emit(stdout, prefix, fmt, ap);
    va_end(ap);
}

void kq_db_error(const char* func, int line, const char* fmt, ...)
{
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "***ERROR*** [%s](%d) - ", func, line);
    va_list ap;
    va_start(ap, fmt);
    emit(stdout, prefix, fmt, ap);
    va_end(ap);
}

void kq_tdb_note(const char* func, const char* message, int code)
{
    std::fprintf(stdout, "[TDB] %s: %s (%d)\n", func, message ? message : "", code);
    std::fflush(stdout);
}

void kq_graph_note(const char* func, int line, const char* fmt, ...)
{
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "[%s](%d) - ", func, line);
    va_list ap;
    va_start(ap, fmt);
    emit(stderr, prefix, fmt, ap);
    va_end(ap);
}

void kq_media_note(const char* func, int line, const char* fmt, ...)
{
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "[%s][%d]", func, line);
    va_list ap;
    va_start(ap, fmt);
    emit(stderr, prefix, fmt, ap);
    va_end(ap);
}

void kq_hook_missing(const char* caller, const char* record, const char* entry)
{
    kq_scn_error(caller, "%s.%s is not registered\n", record, entry);
}
