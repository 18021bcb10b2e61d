/*
 * Drives a player process from a test and observes it through the files it writes. Movies,
 * settings and media are laid on a device root first, then the player starts, and the waits poll
 * its output file and the engine's trace beside it, whose path is derived from the output path.
 * Keys go through the separate send-input program. The media helpers build their files with
 * command-line tools and a cache, and report failure as an empty path or an empty album, which
 * callers must check.
 */
#include "tests/support/journey.h"

#include "tests/support/board_files.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/screen_images.h"
#include "tests/support/test_media.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

std::string fsc2_line_start(const std::string& name, const std::vector<std::string>& args)
{
    // An empty list marks the first argument, which gets no comma: a and b become "a","b", and no
    // arguments leave the brackets empty.
    std::string list;
    for (const std::string& a : args)
        list += (list.empty() ? "\"" : ",\"") + a + "\"";
    return "{\"fsc2\":\"" + name + "\",\"args\":[" + list + "],\"result\":";
}

std::string fsc2_line(const std::string& name, const std::vector<std::string>& args, int result, const std::string& set)
{
    return fsc2_line_start(name, args) + std::to_string(result) + ",\"set\":{" + set + "}}";
}

::testing::AssertionResult holds_in_order(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing " << line << "\nafter:\n" << text.substr(at, 4000);
        // The search goes on behind the match, so a line listed twice must also occur twice in the
        // text, and matches never overlap.
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

std::string on(const std::string& event, const std::string& block)
{
    std::string out;
    size_t from = 0;
    while (from < block.size()) {
        size_t end = block.find('\n', from);
        if (end == std::string::npos)
            end = block.size();
        // Empty lines yield no action. A last line without a line end still counts, because its
        // end was set to the block's size.
        if (end > from)
            out += event + ": " + block.substr(from, end - from) + "\n";
        from = end + 1;
    }
    return out;
}

std::string solid_jpeg(unsigned rgb)
{
    char name[32];
    // The mask keeps the name at six hex digits, and the colour in the name gives each colour a
    // cache entry of its own.
    std::snprintf(name, sizeof name, "solid-%06x.jpg", rgb & 0xFFFFFFu);
    return cached_media(name, [rgb](const std::string& path) {
        std::string ppm = "P6\n64 64\n255\n";
        for (int i = 0; i < 64 * 64; ++i) {
            ppm += static_cast<char>((rgb >> 16) & 0xFF);
            ppm += static_cast<char>((rgb >> 8) & 0xFF);
            ppm += static_cast<char>(rgb & 0xFF);
        }
        // The picture goes to cjpeg on standard input as a binary PPM: a short text header, then
        // 64 x 64 x 3 = 12288 bytes. An exit status of 0 with no output counts as a failure too.
        ToolResult r = run_tool({"cjpeg", "-baseline", "-quality", "95"}, ppm);
        if (r.status != 0 || r.out.empty())
            return false;
        write_file(path, r.out);
        return true;
    });
}

ToolResult send_input(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {built_program("tools/send-input")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

ToolResult send_input(const DeviceRoot& root, const std::vector<std::string>& args)
{
    // The tool finds the devices under KQ_ROOT, set for it alone by env(1).
    std::vector<std::string> argv = {"env", "KQ_ROOT=" + root.dir(), built_program("tools/send-input")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

namespace {

// The file's bytes, "" while it does not exist yet.
std::string read_if_there(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0 ? read_file(path) : std::string();
}

}  // namespace

size_t wait_for_text_in(const std::string& path, const std::string& text, int timeout_ms, size_t from)
{
    size_t found = std::string::npos;
    // The file is read anew at each poll, so text that was only partly written at one poll is
    // found at a later one.
    wait_until(
        [&] {
            const std::string t = read_if_there(path);
            found = from <= t.size() ? t.find(text, from) : std::string::npos;
            return found != std::string::npos;
        },
        timeout_ms, std::chrono::milliseconds(20));
    // A match at offset 10 of a text 5 bytes long gives 15. Passed as the next call's start, that
    // offset keeps the same occurrence from being found again.
    return found == std::string::npos ? found : found + text.size();
}

bool wait_for_keys_read(const std::string& out_path, int timeout_ms)
{
    const std::string trace = swf_trace_path(out_path);
    return wait_until(
        [&] {
            // The two marks are in different files, the engine's trace and the player's output,
            // and both must be present in the same poll. A file that does not exist yet reads as
            // empty and only prolongs the wait.
            return read_if_there(trace).find("\"s3wi_createFromMemory\"") != std::string::npos &&
                   read_if_there(out_path).find("[board] cat /sys/kq_touch/reboot (") != std::string::npos;
        },
        timeout_ms, std::chrono::milliseconds(20));
}

MovieRun::MovieRun(const DeviceRoot& root, const std::string& movie) : out_(root.dir() + "/player.out")
{
    // The movie must be in place before the player starts, which happens in the next statement.
    root.write("/nand2/ui.swf", movie);
    player_ = std::make_unique<PlayerProcess>(out_, traced_player(out_));
}

bool MovieRun::wait_done(int timeout_ms)
{
    done_ = wait_for_text_in(swf_trace_path(out_), "movie done", timeout_ms) != std::string::npos;
    return done_;
}

// The flag is set by wait_done alone, so calling this without waiting first kills the player even
// if its movie has finished.
void MovieRun::end() { done_ ? player_->stop() : player_->kill(); }

std::string MovieRun::output() const { return read_if_there(out_); }

std::string MovieRun::trace() const { return read_if_there(swf_trace_path(out_)); }

// Makes one long signal, cuts it into adjoining parts and encodes each part as a tagged FLAC file.
// Cutting from one signal means that the parts played in order without a gap give the signal back.
// Any failed step gives an empty album.
GlideAlbum glide_album(const std::string& name, const std::vector<std::string>& titles, const std::string& album,
                       long frames_per_track)
{
    GlideAlbum out;
    // The cached files are named by what makes them.
    const std::string made = name + "-" + std::to_string(frames_per_track);
    const long odd = 37;  // no multiple of any frame size
    // The first part takes the odd frames, which shifts every later cut. With three titles of 1000
    // frames the total is 3037: part 0 covers 0 to 1036, part 1 starts at 1037 and part 2 at 2037,
    // both 1000 long.
    const long total = static_cast<long>(titles.size()) * frames_per_track + odd;
    const std::string signal = cached_media(made + "-signal.wav", [&](const std::string& path) {
        return run_tool({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "wav", path, "synth",
                         std::to_string(total) + "s", "sine", "300-1200", "sine", "500-90", "vol", "0.6"})
                   .status == 0;
    });
    if (signal.empty())
        return out;
    for (size_t i = 0; i < titles.size(); ++i) {
        const long start = static_cast<long>(i) * frames_per_track + (i == 0 ? 0 : odd);
        const long length = frames_per_track + (i == 0 ? odd : 0);
        const std::string part = made + "-" + std::to_string(i);
        const std::string wav = cached_media(part + ".wav", [&](const std::string& path) {
            // The "s" suffix makes sox count samples instead of seconds, so the cuts involve no
            // rounding of times.
            return run_tool({"sox", "-q", signal, "-t", "wav", path, "trim", std::to_string(start) + "s",
                             std::to_string(length) + "s"})
                       .status == 0;
        });
        const std::string flac = cached_media(part + ".flac", [&](const std::string& path) {
            // Tagging edits the encoded file in place, so it must follow the encoding. The file
            // counts as made only when both tools succeed.
            return !wav.empty() && run_tool({"flac", "-s", "-f", "-o", path, wav}).status == 0 &&
                   run_tool({"metaflac", "--set-tag=TITLE=" + titles[i], "--set-tag=ARTIST=Journey Band",
                             "--set-tag=ALBUM=" + album, "--set-tag=GENRE=Rock",
                             "--set-tag=TRACKNUMBER=" + std::to_string(i + 1), path})
                           .status == 0;
        });
        // One failed part discards the whole album, so that flac[i] and pcm[i] of a returned album
        // belong to the same title.
        if (wav.empty() || flac.empty())
            return GlideAlbum{};
        out.flac.push_back(flac);
        // The samples come from the WAV part and not from the FLAC file, so they are a reference
        // independent of the FLAC encoding.
        out.pcm.push_back(sox_decode_raw(wav, 16));
    }
    return out;
}

// The trace path is computed from out_, which works because out_ is declared before trace_ and
// members are initialised in declaration order. Failed installations are reported as test
// failures, but construction goes on.
Journey::Journey(const DeviceRoot& root) : root_(root), out_(root.dir() + "/player.out"), trace_(swf_trace_path(out_))
{
    EXPECT_TRUE(install_board_files(root_));
    // Factory settings present (trim 100): no factory mode.
    std::string system_settings(32000, '\0');
    system_settings[0] = 100;
    root_.write("/nand1/system_setting.cfg", system_settings);
    root_.write("/nand1/system_setting.cfg.bk", system_settings);
    root_.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    root_.write("/sys/power/state", "on\n");
    EXPECT_TRUE(install_codepage_tables(root_));
    // The image the engine is handed for every album-art pseudo file.
    const std::string grey = solid_jpeg(0x808080);
    EXPECT_FALSE(grey.empty());
    root_.install("/nand1/Etc/NOT_DELETE_ME.jpg", grey);
}

Journey::~Journey() { stop(); }

void Journey::install_album(const std::string& folder, const GlideAlbum& album, const std::vector<std::string>& names,
                            unsigned cover_rgb) const
{
    // The shorter of the two lists decides how many tracks are installed.
    for (size_t i = 0; i < album.flac.size() && i < names.size(); ++i)
        root_.install(folder + "/" + names[i], album.flac[i]);
    const std::string cover = solid_jpeg(cover_rgb);
    EXPECT_FALSE(cover.empty());
    root_.install(folder + "/cover.jpg", cover);
}

bool Journey::start(const std::string& script, int frames)
{
    swf_write_options options;
    options.frame_count = frames;
    root_.write("/nand2/ui.swf", swf_write_movie(script, options));
    // The engine appends to its trace: a later start waits on its own lines.
    write_file(trace_, "");
    // The player is told its own root, which KQ_ROOT need not name: a test
    // may run journeys on several roots at once.
    PlayerOptions options_of_player = traced_player(out_, PlayerTraces::swf_and_board);
    options_of_player.env.emplace_back("KQ_ROOT", root_.dir());
    // The new process is constructed before the assignment releases an earlier one, so stop()
    // belongs before a second start on the same journey.
    player_ = std::make_unique<PlayerProcess>(out_, options_of_player);
    // A negative pid means that no process was started, so the 30 second wait would be pointless.
    if (player_->pid() < 0)
        return false;
    return wait_for_keys_read(out_, 30000);
}

bool Journey::key(const std::string& name, const std::string& how)
{
    std::vector<std::string> args = {"key", name};
    // An empty word is left out altogether, so send-input gets two arguments and not an empty
    // third one.
    if (!how.empty())
        args.push_back(how);
    return send_input(root_, args).status == 0;
}

bool Journey::power_off(int timeout_ms)
{
    if (!player_ || !key("power", "down"))
        return false;
    // No signal is sent here: the player has to end by itself within the time, and normally. One
    // that is still running is left for stop() or the destructor.
    return player_->ended_within(timeout_ms) && player_->exited_normally();
}

void Journey::stop()
{
    // Does nothing before the first start. The process object is kept, so the destructor calls its
    // stop again even after an explicit stop or a power-off.
    if (player_)
        player_->stop();
}

std::string Journey::trace() const { return read_if_there(trace_); }

std::string Journey::output() const { return read_if_there(out_); }

size_t Journey::wait_for_trace(const std::string& text, int timeout_ms, size_t from) const
{
    return wait_for_text_in(trace_, text, timeout_ms, from);
}

size_t Journey::wait_for_output(const std::string& text, int timeout_ms, size_t from) const
{
    return wait_for_text_in(out_, text, timeout_ms, from);
}

::testing::AssertionResult Journey::trace_holds_in_order(const std::vector<std::string>& lines) const
{
    return holds_in_order(trace(), lines);
}

uint16_t Journey::screen_at(int x, int y) const
{
    // The whole screen is read anew on each call, so the colour is that of the moment. The
    // coordinates are not checked here and must lie on the screen.
    const std::vector<uint16_t> pixels = screen_pixels(root_);
    return pixels[static_cast<size_t>(screen_index(x, y, 0))];
}

bool near_colour(uint16_t pixel, unsigned rgb)
{
    // The channels are widened by shifting, which leaves their low bits zero. White, 0xFFFF,
    // becomes 248, 252, 248 and differs from 255 by 7, 3 and 7, well inside the tolerance of 24.
    const int r = (pixel >> 11) << 3, g = ((pixel >> 5) & 63) << 2, b = (pixel & 31) << 3;
    const int want_r = (rgb >> 16) & 0xFF, want_g = (rgb >> 8) & 0xFF, want_b = rgb & 0xFF;
    return std::abs(r - want_r) <= 24 && std::abs(g - want_g) <= 24 && std::abs(b - want_b) <= 24;
}
