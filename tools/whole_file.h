// The whole-file read of the host tools. A file a user names is read at
// once, before anything is written, and one that cannot be read (missing,
// unreadable, a directory) is refused in the system's words, as cat says
// them: "PROGRAM: PATH: Is a directory".
#pragma once

#include <string>

// 0 when the file at path opens for reading and is no directory, else the
// errno that says why (EISDIR for a directory, which open() takes and only
// a read refuses).
int file_read_error(const std::string& path);

// The whole file at path into *bytes: 0, or the errno of the failure.
int read_whole_file(const std::string& path, std::string* bytes);

// The same with a failure said on stderr as "PROGRAM: PATH: REASON"; false then.
bool read_whole_file(const char* program, const std::string& path, std::string* bytes);
