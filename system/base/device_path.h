// Device paths: every absolute path the player opens ("/nand1/...", "/sd/...",
// "/dev/...", "/sys/...", "/proc/...", the movie path and paths built from them)
// is resolved here, under the directory named by KQ_ROOT ("/" when unset).
// Callers keep device paths everywhere and resolve only at the call that opens,
// lists, creates or removes something.
#pragma once

#include <cstddef>
#include <string>

// The root directory, without a trailing slash ("" for "/").
std::string kq_device_root();

// The host path of a device path: "." and ".." are resolved by name alone
// (".." of "/" is "/") before the root is put in front, so that no device
// path leads out of the root. Relative paths are returned unchanged.
std::string kq_device_path(const char* path);
inline std::string kq_device_path(const std::string& path) { return kq_device_path(path.c_str()); }

// The same into a caller's buffer; -1 (buffer untouched) when it does not fit.
int kq_device_path_buf(const char* path, char* out, size_t size);
