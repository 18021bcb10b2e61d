// The player of this build tree (build/player, or build/asan/player and
// build/tsan/player with their sanitizers) as a test starts it: on the test's
// device root, its standard output and error appended to one file. Its end is
// checked when it is reaped: a sanitizer report (in that file, or in the
// files that a sanitizer's log_path names) fails the test, and so does an end
// other than exit status 0, unless the test killed the player on purpose.
// A test that starts it is declared with PLAYER_TEST_F (player_label.h, which
// comes with this header and journey.h).
#pragma once

#include "tests/support/player_label.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct PlayerOptions {
    std::string movie = "/nand2/ui.swf";
    // Set in the player's environment only, such as {"KQ_SWF_TRACE", path}.
    std::vector<std::pair<std::string, std::string>> env{};
    // A program with its arguments that runs the player (strace and its
    // options); empty: the player itself.
    std::vector<std::string> wrapper{};
};

// Where the engine of a player whose output goes to out_path traces its
// calls (KQ_SWF_TRACE): the file beside that output, out_path + ".swf.jsonl".
std::string swf_trace_path(const std::string& out_path);

// Which traces a test reads: the engine's alone, or also the board
// stand-ins' lines in the player's output (KQ_BOARD_TRACE), such as the
// input module's "[board] cat /sys/kq_touch/reboot (".
enum class PlayerTraces { swf, swf_and_board };

// The options of a player on "/nand2/ui.swf" whose engine traces to
// swf_trace_path(out_path).
PlayerOptions traced_player(const std::string& out_path, PlayerTraces traces = PlayerTraces::swf);

class PlayerProcess {
public:
    // Empties out_path and starts the player.
    explicit PlayerProcess(const std::string& out_path, const PlayerOptions& options = PlayerOptions());
    // A player still running is stopped as stop() does, or killed when the
    // test has failed already.
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    // The forked process (the wrapper, when there is one); -1 when the fork failed.
    pid_t pid() const { return pid_; }
    // The player's own id under a wrapper: the signals go to it, and its
    // sanitizer report files are named by it.
    void set_player_pid(pid_t player) { player_pid_ = player; }
    const std::string& out_path() const { return out_; }

    // Ends it as the device's signals do: SIGTERM, then waits for the
    // tear-down's exit; after timeout_ms a failure, and SIGKILL.
    void stop(int timeout_ms = 10000);
    // Waits for it to end by itself (a power-off); true when it did within the time.
    bool ended_within(int timeout_ms);
    // Kills it on purpose (SIGKILL): its end is not checked, its output is.
    void kill();
    // Ended by itself or on SIGTERM with exit status 0.
    bool exited_normally() const;

private:
    void reaped(int status);

    std::string out_;
    pid_t pid_ = -1;
    pid_t player_pid_ = -1;
    bool reaped_ = false;
    bool killed_ = false;
    int status_ = 0;
};

// A sanitizer's report in a program's output, or in the report file that a
// sanitizer's log_path names for that pid (pid -1: none looked for); "" when
// there is none.
std::string sanitizer_report(const std::string& output, pid_t pid = -1);
