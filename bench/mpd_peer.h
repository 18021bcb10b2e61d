// Debian's mpd run headless as a peer of the library's scans: its config,
// database, state, pid and log files and its socket in a temporary folder, a
// "null" output, the cue playlist plugin off (else a sheet's tracks count as
// songs). mpc reaches it through MPD_HOST. Ended by its process id.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct mpd_peer {
    std::string dir;  // the temporary folder
    pid_t pid = -1;
};

// Starts mpd over a music folder, its database made first over an empty
// folder so that the launch itself scans nothing; `extra` lines go into the
// config. False (nothing left running) when it does not answer in time.
bool mpd_peer_start(mpd_peer* peer, const std::string& music_dir, const std::vector<std::string>& extra = {});
// Runs mpc against the peer: its standard output; *status its exit status.
std::string mpd_peer_mpc(const mpd_peer& peer, const std::vector<std::string>& args, int* status = nullptr);
// The peer's peak resident memory (VmHWM) in KiB, -1 when it cannot be read.
long mpd_peer_vmhwm_kib(const mpd_peer& peer);
// The CPU time (user + system, ended threads included) the peer has used so
// far in ns, in steps of the kernel's clock tick; -1 when it cannot be read.
double mpd_peer_cpu_ns(const mpd_peer& peer);
// utime + stime of a /proc/PID/stat line in ns; -1 when it cannot be read.
double proc_stat_cpu_ns(const std::string& stat);
// Ends the peer and removes its folder.
void mpd_peer_stop(mpd_peer* peer);
