// A user's journey through the running player: build/player on a fresh
// device root with the board's files, the settings and partition table of a
// device in use and the code-page tables, a stand-in movie as its UI,
// send-input for the keys, and waits on what the engine traced. Also the
// pieces of it for a test that lays out the root itself: the lines a
// stand-in movie leaves in the engine's trace, send-input, the waits on a
// player's files, and a movie run once to its end.
#pragma once

#include "tests/support/device_root.h"
#include "tests/support/player_process.h"
#include "tests/support/run_tool.h"

#include <memory>
#include <string>
#include <vector>

// The trace line of a command call up to its result (`"result":` last): it
// finds the call whatever it answered, and the answer stands after it.
std::string fsc2_line_start(const std::string& name, const std::vector<std::string>& args = {});
// The trace line of a command call: name, arguments, result, variables set
// (the "set" record's inside, such as "\"title\":\"Song 1\"").
std::string fsc2_line(const std::string& name, const std::vector<std::string>& args, int result,
                      const std::string& set = "");
// Whether the text holds these lines in this order, with what it holds from
// the first missing one when not.
::testing::AssertionResult holds_in_order(const std::string& text, const std::vector<std::string>& lines);

// Each line of the block as an action of the movie's event ("EVENT: LINE").
std::string on(const std::string& event, const std::string& block);

// A solid-colour baseline JPEG (cjpeg) of 64 x 64 pixels, cached; "" when it
// cannot be made.
std::string solid_jpeg(unsigned rgb);

// Tracks cut sample-exactly from one signal (two gliding tones, 44.1 kHz,
// 16-bit stereo) at offsets that are no multiple of any frame size, as FLAC
// files titled `titles` (album `album`, artist "Journey Band", numbered in
// order); also the raw PCM of each part as sox decodes it.
struct GlideAlbum {
    std::vector<std::string> flac;  // host paths of the cached files
    std::vector<std::string> pcm;   // the parts' samples
};
GlideAlbum glide_album(const std::string& name, const std::vector<std::string>& titles, const std::string& album,
                       long frames_per_track);

// Runs this tree's send-input with these arguments (such as {"key",
// "nextsong"}) on the device root's input devices.
ToolResult send_input(const std::vector<std::string>& args);
// The same on this root's input devices, whichever root KQ_ROOT names: for a
// player told its own root, beside others.
ToolResult send_input(const DeviceRoot& root, const std::vector<std::string>& args);

// Waits until the file (a host path; one not there yet holds nothing) holds
// the text at or after `from` (an offset in it); the offset just past it, or
// npos on the deadline.
size_t wait_for_text_in(const std::string& path, const std::string& text, int timeout_ms, size_t from = 0);

// Waits until the player whose output is out_path, with both traces
// (PlayerTraces::swf_and_board), runs its movie and its input module reads
// the devices, so that the keys sent from then on reach it; true when it did
// within the time.
bool wait_for_keys_read(const std::string& out_path, int timeout_ms);

// A stand-in movie that ends itself (it logs "movie done"), run by the player
// on a root that the test laid out: the movie "/nand2/ui.swf", the player's
// output in the root's "player.out" and the engine's trace beside it.
class MovieRun {
public:
    // Writes the movie (mkswf's bytes) and starts the player on it.
    MovieRun(const DeviceRoot& root, const std::string& movie);
    PlayerProcess& player() { return *player_; }
    // True once the movie has logged "movie done"; false when timeout_ms passed first.
    bool wait_done(int timeout_ms);
    // Ends the player: stopped once the movie was done, killed when it was not.
    void end();
    std::string output() const;
    std::string trace() const;

private:
    std::string out_;
    std::unique_ptr<PlayerProcess> player_;
    bool done_ = false;
};

class Journey {
public:
    // Lays the device's files on the root; the partition table lists only
    // the internal storage.
    explicit Journey(const DeviceRoot& root);
    ~Journey();
    Journey(const Journey&) = delete;
    Journey& operator=(const Journey&) = delete;

    // Installs an album folder: the tracks and a cover.jpg of the colour.
    void install_album(const std::string& folder, const GlideAlbum& album, const std::vector<std::string>& names,
                       unsigned cover_rgb) const;
    // Writes the movie "/nand2/ui.swf" and starts the player on it, with a
    // trace of its own; true once the engine runs the movie and the input
    // module reads its devices.
    bool start(const std::string& script, int frames = 100000);
    // Presses (or holds, with "down") a key through send-input: true when sent.
    bool key(const std::string& name, const std::string& how = "");
    // Holds the power key until the player has powered off and exited.
    bool power_off(int timeout_ms = 30000);
    // Ends a player still running (SIGTERM; SIGKILL and a failure when it
    // does not end).
    void stop();

    std::string trace() const;
    std::string output() const;
    // Waits until the trace holds the text at or after `from` (a trace
    // offset); the offset just past it, or npos on the deadline.
    size_t wait_for_trace(const std::string& text, int timeout_ms, size_t from = 0) const;
    // The same for the player's own output lines.
    size_t wait_for_output(const std::string& text, int timeout_ms, size_t from = 0) const;
    // Whether the trace holds these lines in this order, with what it holds
    // from the first missing one when not.
    ::testing::AssertionResult trace_holds_in_order(const std::vector<std::string>& lines) const;

    // The colour the screen shows at logical (x, y), as RGB565.
    uint16_t screen_at(int x, int y) const;

private:
    const DeviceRoot& root_;
    std::string out_;
    std::string trace_;
    std::unique_ptr<PlayerProcess> player_;
};

// Whether an RGB565 pixel is within a few steps of a 24-bit colour.
bool near_colour(uint16_t pixel, unsigned rgb);
