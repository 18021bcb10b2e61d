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
// path leads out of the root. A relative path is taken as under "/", the
// device's working directory ("" names nothing and stays "").
std::string kq_device_path(const char* path);
inline std::string kq_device_path(const std::string& path) { return kq_device_path(path.c_str()); }

// For a host tool whose FILE arguments are host paths (tags FILE): relative
// paths are returned unchanged from then on, so that they name files beside
// its working directory as any host tool's do. Called once, before anything
// is opened; the player never calls it.
void kq_device_path_keep_relative();

// The same into a caller's buffer; -1 (buffer untouched) when it does not fit.
int kq_device_path_buf(const char* path, char* out, size_t size);
