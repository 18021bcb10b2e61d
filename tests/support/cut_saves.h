// Saves stopped part way, as a power cut or a full medium stops them, and
// what they leave beside the files they write.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

// Runs `save` in a child process that the kernel stops once a file it writes
// reaches `bytes` (SIGXFSZ), as a power cut would at that byte: the signal
// that ended it, or 0 when it was not cut.
int save_cut_after(rlim_t bytes, const std::function<int()>& save);

// Runs `save` in a child process whose writes fail once a file reaches
// `bytes`, as on a full medium: the save's result & 0xFF, or -1 when the
// child did not exit.
int save_failing_after(rlim_t bytes, const std::function<int()>& save);

// The names in a host folder that `keep` keeps ("." and ".." never), with
// their sizes; none when the folder cannot be read.
std::map<std::string, off_t> names_and_sizes(const std::string& host_folder,
                                             const std::function<bool(const std::string&)>& keep);
