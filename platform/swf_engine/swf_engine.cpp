// The stand-in SWF engine. It reads real SWF containers and plays them at the
// rate they ask for, but it runs no ActionScript and renders no shapes: what a
// movie does comes from line scripts in a tag of its own (SWF_SCRIPT_TAG),
// "EVENT: ACTION" per line. Its drawing is the background colour, a strip that
// shows the frame number in binary, and the rectangles the script asks for.
// Every porting-service call and every fscommand2 is traced as a JSON line
// into the file named by KQ_SWF_TRACE (but for the clock read that paces the
// frames), with CONCURRENT, AFTER_DESTROY and PASS/FAIL lines for the checks
// the tests make.
#include "platform/swf_engine/swf_engine.h"

#include "platform/swf_engine/swf_bitmaps.h"
#include "platform/swf_engine/swf_container.h"
#include "platform/swf_engine/swf_heap.h"
#include "system/base/lock_holder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint32_t INSTANCE_MAGIC = 0x53574631;  // "SWF1"
// The size of the chunk that s3wi_createFromMemory asks of the host; release_resources gives it
// back.
constexpr int STATIC_CHUNK_SIZE = 65536;
constexpr int MAX_VARIABLE_BYTES = 65535;
// Scripts ask for blocks by size; a damaged or hostile movie must not exhaust the host.
constexpr long MAX_SCRIPT_BLOCK = 16L << 20;
constexpr int MAX_FILE_READ = 65536;
constexpr int STRIP_HEIGHT = 16;
// Sixteen cells are enough for the frame number, since the container's frame count is a 16-bit
// field.
constexpr int STRIP_BITS = 16;
constexpr int MAX_FLUSH_RECTS = 64;
// Text sizes a script may ask for.
constexpr long MAX_TEXT_SIZE = 512;

constexpr int TAG_SET_BACKGROUND_COLOR = 9;

// One table for the whole process. Entries may be null: the callers below test an entry first and
// use a fallback result such as -1, 0 or null.
s3wa_services services{};

enum class event_kind { start, frame, every, key_down, key_up, pointer_down, pointer_up, pointer_move };

// One parsed script line. The action stays as text and is split into words again each time it
// runs.
struct script_rule {
    event_kind kind;
    long value = 0;  // frame number, period or key value
    bool has_area = false;
    // x, y, width and height, as in_area reads them.
    long area[4] = {0, 0, 0, 0};
    std::string action;
};

// Built at the start of the heap that the host passes in, but its strings, vectors and maps
// allocate from the C++ heap. Its destructor must therefore run even though the record itself is
// not deleted.
struct swf_instance {
    uint32_t magic = INSTANCE_MAGIC;
    void* device = nullptr;
    std::vector<script_rule> rules;
    std::map<std::string, std::string> variables;
    // Variables the host sets while an fscommand2 runs, in order; run_fsc2 lists them in that
    // command's trace line.
    std::vector<std::pair<std::string, std::string>> set_during_command;
    bool in_command = false;
    int frame_count = 1;
    int frame = 0;  // 1-based once the first tick ran
    long ticks = 0;  // frames shown, for "every N frames"
    int interval_ms = 0;
    // When the last frame was shown, on the host's tick clock (ms); false
    // before the first frame and without a clock.
    bool frame_timed = false;
    uint32_t frame_at = 0;
    bool started = false;
    bool stopped = false;
    bool paused = false;
    int next_frame = 0;  // a "goto" target, 0 none
    uint16_t background = 0xFFFF;
    bool redraw_all = true;
    // One row of the frame-counter strip (its rows are all alike) and the
    // frame it shows, -1 none yet: a frame repaints only the cells whose bit
    // changed, then copies the row down the strip.
    std::vector<uint16_t> strip_row;
    int strip_row_frame = -1;
    std::vector<s3wa_flush_rect> dirty;
    long last_result = 0;
    void* static_chunk = nullptr;
    std::vector<void*> blocks;  // from s3wa_knlMalloc, newest last
    std::vector<void*> chunks;  // from s3wa_knlGetStaticMemoryChunk by the script
    void* file = nullptr;
    // The kit's allocator over the rest of the heap, and the movie's bitmaps in it.
    swf_heap heap{};
    // Holds a pointer to `heap` above, so the record must stay at its address and not be copied.
    s3a_parser_context kit{};
    std::map<int, swf_bitmap> bitmaps;
    std::vector<int> font_ids;  // gets not yet released, newest last
};

// Live instances, so a call on a destroyed one is noticed instead of run;
// the mutex guards the set.
kq_mutex live_mutex;
std::set<const void*> live;
// Number of engine calls now running; engine_entry raises and lowers it.
std::atomic<int> inside{0};

// ---- trace -----------------------------------------------------------------

// The trace: its file, opened at the first look at the environment, and
// the lock its lines are written under.
struct trace_record {
    kq_mutex mutex;  // guards file and the setting of state
    FILE* file = nullptr;
    // 0 before the first look at the environment, 1 tracing, 2 not: read
    // without the lock, so that a tick builds no line when there is no file.
    std::atomic<int> state{0};
};
trace_record trace;

// Under trace.mutex.
void open_trace_file()
{
    KQ_ASSERT_HELD(trace.mutex);
    // Tested again under the lock, because another thread may have opened the file between the
    // check in tracing() and taking the mutex.
    if (trace.state.load(std::memory_order_relaxed) != 0)
        return;
    const char* path = std::getenv(SWF_ENGINE_TRACE_ENV);
    if (path != nullptr && *path != '\0')
        trace.file = std::fopen(path, "a");
    // The release store pairs with the acquire load in tracing(). A missing or empty path and a
    // file that cannot be opened all end in state 2, so the environment is looked at once.
    trace.state.store(trace.file != nullptr ? 1 : 2, std::memory_order_release);
}

// Lets callers on the frame path skip building their strings when there is no trace file. The lock
// is taken just for the first look.
bool tracing()
{
    int state = trace.state.load(std::memory_order_acquire);
    if (state == 0) {
        std::lock_guard<kq_mutex> lock(trace.mutex);
        open_trace_file();
        state = trace.state.load(std::memory_order_relaxed);
    }
    return state == 1;
}

std::string json_text(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// One lock spans the text, the newline and the flush, so lines from different threads do not mix
// and a finished line has left the stdio buffer if the process dies.
void trace_line(const std::string& json)
{
    std::lock_guard<kq_mutex> lock(trace.mutex);
    open_trace_file();
    if (trace.file == nullptr)
        return;
    std::fputs(json.c_str(), trace.file);
    std::fputc('\n', trace.file);
    std::fflush(trace.file);
}

// args and result are inserted as ready JSON, so a string must go through json_text first, while
// the name is quoted here.
void trace_call(const char* name, const std::string& args, const std::string& result)
{
    trace_line("{\"call\":" + json_text(name) + ",\"args\":[" + args + "],\"result\":" + result + "}");
}

void trace_check(const char* verdict, const std::string& what)
{
    trace_line("{\"check\":\"" + std::string(verdict) + "\",\"what\":" + json_text(what) + "}");
}

std::string num(long value) { return std::to_string(value); }

// Font gets of the scripts not yet released: an entry that returns with one
// open is marked FONT_HELD (the host must not lose the lock with it).
std::atomic<int> font_holds{0};

// Marks one entry into the engine; two at once from two threads is a fault of the host.
struct engine_entry {
    explicit engine_entry(const char* call) : call_(call)
    {
        // fetch_add returns the count before this entry, so anything but 0 means another call is
        // still inside. A nested call on the same thread would count too. It reports and does not
        // block.
        if (inside.fetch_add(1) != 0)
            trace_line("{\"check\":\"CONCURRENT\",\"what\":" + json_text(call) + "}");
    }
    ~engine_entry()
    {
        // The exchange resets the count, so a font left open is reported at the entry that leaked
        // it and not again at the next one.
        if (font_holds.exchange(0) != 0)
            trace_line("{\"check\":\"FONT_HELD\",\"what\":" + json_text(call_) + "}");
        inside.fetch_sub(1);
    }
    // Just the pointer is kept, so the name must outlive the entry; the callers pass string
    // literals.
    const char* call_;
    engine_entry(const engine_entry&) = delete;
    engine_entry& operator=(const engine_entry&) = delete;
};

// Looks the address up before it is dereferenced, since a destroyed instance's memory may already
// be gone. Null is refused quietly, an unknown address with an AFTER_DESTROY line. That line is
// written with live_mutex held, so code holding trace.mutex must not take live_mutex.
swf_instance* instance_of(void* handle, const char* call)
{
    std::lock_guard<kq_mutex> lock(live_mutex);
    if (handle == nullptr || live.count(handle) == 0) {
        if (handle != nullptr)
            trace_line("{\"check\":\"AFTER_DESTROY\",\"what\":" + json_text(call) + "}");
        return nullptr;
    }
    return static_cast<swf_instance*>(handle);
}

// ---- porting services, traced -----------------------------------------------

void set_timer(swf_instance* in, int ms)
{
    int result = services.s3wa_knlSetTimer ? services.s3wa_knlSetTimer(in->device, ms) : -1;
    if (tracing())
        trace_call("s3wa_knlSetTimer", num(ms), num(result));
}

void cancel_timer(swf_instance* in)
{
    if (services.s3wa_knlCancelTimer)
        services.s3wa_knlCancelTimer(in->device);
    trace_call("s3wa_knlCancelTimer", "", "null");
}

void engine_trace(swf_instance* in, const std::string& text)
{
    if (services.s3wa_knlTrace)
        services.s3wa_knlTrace(in->device, text.c_str());
    trace_call("s3wa_knlTrace", json_text(text), "null");
}

// Null means the host refused or has no such service. The size it actually granted appears just in
// the trace.
void* get_chunk(swf_instance* in, int size)
{
    int got = 0;
    void* chunk = services.s3wa_knlGetStaticMemoryChunk ? services.s3wa_knlGetStaticMemoryChunk(in->device, size, &got)
                                                        : nullptr;
    trace_call("s3wa_knlGetStaticMemoryChunk", num(size), chunk ? "{\"size\":" + num(got) + "}" : "null");
    return chunk;
}

// Also called with null, when the script's "free" finds no block left; the host then receives the
// null.
void free_block(swf_instance* in, void* block)
{
    if (services.s3wa_knlFree)
        services.s3wa_knlFree(in->device, block);
    trace_call("s3wa_knlFree", block ? "\"block\"" : "null", "null");
}

void flush_dirty(swf_instance* in)
{
    if (in->dirty.empty())
        return;
    // Past 64 rectangles the list becomes one for the full 480x800 screen, which also keeps the
    // count well inside its 16-bit field.
    if (in->dirty.size() > static_cast<size_t>(MAX_FLUSH_RECTS)) {
        in->dirty.clear();
        in->dirty.push_back({0, 0, 480, 800});
    }
    // The request points into in->dirty, so the list may be cleared only after the host's call and
    // the trace.
    s3wa_flush_request request{in->dirty.data(), static_cast<uint16_t>(in->dirty.size())};
    if (services.s3wa_disFlushLCD)
        services.s3wa_disFlushLCD(in->device, &request);
    if (tracing()) {
        std::string args;
        for (const s3wa_flush_rect& r : in->dirty) {
            if (!args.empty())
                args += ",";
            args += "[" + num(r.x) + "," + num(r.y) + "," + num(r.width) + "," + num(r.height) + "]";
        }
        trace_call("s3wa_disFlushLCD", args, "null");
    }
    in->dirty.clear();
}

// ---- drawing ----------------------------------------------------------------

uint16_t rgb565(unsigned long rgb)
{
    return static_cast<uint16_t>(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}

// Asks the host anew for every drawing step instead of keeping the buffer pointer. The row size
// must hold the full width at two bytes a pixel, because the drawing code clips to the width
// alone.
bool frame_info(swf_instance* in, s3wa_frame_info& info)
{
    info = {};
    int result = services.s3wa_disGetFrameInfo ? services.s3wa_disGetFrameInfo(in->device, &info) : 0;
    return result != 0 && info.pixels != nullptr && info.width > 0 && info.height > 0 && info.bytes_per_row >= 2 * info.width;
}

// Clipped to the buffer; false when nothing of it is on the buffer.
bool paint(const s3wa_frame_info& info, long x, long y, long w, long h, uint16_t colour, s3wa_flush_rect& painted)
{
    // Both edges are clipped separately: x = -10 with w = 30 gives columns 0 to 19. A negative
    // width or height counts as 0, so nothing is painted.
    long x0 = std::max(0L, x), y0 = std::max(0L, y);
    long x1 = std::min<long>(info.width, x + std::max(0L, w)), y1 = std::min<long>(info.height, y + std::max(0L, h));
    if (x0 >= x1 || y0 >= y1)
        return false;
    for (long row = y0; row < y1; ++row) {
        // bytes_per_row counts bytes and the pointer counts 16-bit pixels, hence the half.
        uint16_t* line = info.pixels + row * (info.bytes_per_row / 2);
        std::fill(line + x0, line + x1, colour);
    }
    painted = {static_cast<int16_t>(x0), static_cast<int16_t>(y0), static_cast<uint16_t>(x1 - x0),
               static_cast<uint16_t>(y1 - y0)};
    return true;
}

// Queues the clipped rectangle, not the one asked for; with nothing on the buffer no flush is
// queued.
void fill_rect(swf_instance* in, long x, long y, long w, long h, uint16_t colour)
{
    s3wa_frame_info info;
    s3wa_flush_rect painted;
    if (frame_info(in, info) && paint(info, x, y, w, h, colour, painted))
        in->dirty.push_back(painted);
}

// The first tick paints the background before any script draws.
void draw_background(swf_instance* in)
{
    s3wa_frame_info info;
    // Without a frame buffer redraw_all stays set, so the next frame tries again.
    if (!in->redraw_all || !frame_info(in, info))
        return;
    in->redraw_all = false;
    // The full-buffer rectangle queued next covers whatever was waiting.
    in->dirty.clear();
    fill_rect(in, 0, 0, info.width, info.height, in->background);
}

void draw_strip(swf_instance* in)
{
    s3wa_frame_info info;
    if (!frame_info(in, info))
        return;
    // The frame number in binary, bit 0 on the left: one lit cell per set bit.
    // Every row of the strip is written each frame, whatever else drew there.
    const long cell = info.width / STRIP_BITS;
    // The division rounds down, so the strip may end short of the right edge: 480 pixels give
    // cells of 30 and a width of 480, while 500 give cells of 31 and a width of 496.
    const size_t width = static_cast<size_t>(cell * STRIP_BITS);
    // A new buffer width makes the cached row useless; -1 then forces a repaint of all 16 cells.
    if (in->strip_row.size() != width) {
        in->strip_row.assign(width, 0);
        in->strip_row_frame = -1;
    }
    // XOR marks the bits that differ: from frame 3 to 4 (011 to 100) three cells are repainted,
    // from 4 to 5 just one.
    const int changed = in->strip_row_frame < 0 ? ~0 : in->strip_row_frame ^ in->frame;
    for (int bit = 0; bit < STRIP_BITS; ++bit)
        if ((changed >> bit) & 1)
            std::fill_n(in->strip_row.begin() + bit * cell, cell, static_cast<uint16_t>((in->frame >> bit) & 1 ? 0xFFE0 : 0x0000));
    in->strip_row_frame = in->frame;
    for (long row = 0; row < std::min<long>(STRIP_HEIGHT, info.height); ++row)
        std::memcpy(info.pixels + row * (info.bytes_per_row / 2), in->strip_row.data(), width * sizeof(uint16_t));
    in->dirty.push_back({0, 0, static_cast<uint16_t>(cell * STRIP_BITS), STRIP_HEIGHT});
}

// ---- script -----------------------------------------------------------------

// Splits at blanks; a double-quoted piece is one token without its quotes.
std::vector<std::string> tokens_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            break;
        std::string token;
        // Inside quotes a backslash takes the next character as it is, so \" does not end the
        // token. An empty pair of quotes gives an empty token, and an unclosed quote runs to the
        // end of the text.
        if (text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                token += text[i++];
            }
            ++i;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t')
                token += text[i++];
        }
        out.push_back(token);
    }
    return out;
}

// Base 0 also takes 0x10 as 16 and 010 as 8. Text that is no number gives 0.
long number_of(const std::string& text) { return std::strtol(text.c_str(), nullptr, 0); }

// Splits at the first colon, so the action itself may contain more. "key down 5: stop" yields kind
// key_down, value 5 and the action " stop". On false the rule may be half filled and must be
// dropped.
bool parse_rule(const std::string& line, script_rule& rule)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    std::vector<std::string> event = tokens_of(line.substr(0, colon));
    rule.action = line.substr(colon + 1);
    if (event.empty())
        return false;
    const std::string& word = event[0];
    if (word == "on" && event.size() == 2 && event[1] == "start") {
        rule.kind = event_kind::start;
    } else if (word == "frame" && event.size() == 2) {
        rule.kind = event_kind::frame;
        rule.value = number_of(event[1]);
    } else if (word == "every" && event.size() == 3 && event[2] == "frames") {
        rule.kind = event_kind::every;
        rule.value = number_of(event[1]);
        // tick() takes the frame counter modulo this value, so zero must not get through.
        if (rule.value <= 0)
            return false;
    } else if (word == "key" && event.size() == 3 && (event[1] == "down" || event[1] == "up")) {
        rule.kind = event[1] == "down" ? event_kind::key_down : event_kind::key_up;
        rule.value = number_of(event[2]);
    } else if (word == "pointer" && event.size() >= 2) {
        if (event[1] == "down")
            rule.kind = event_kind::pointer_down;
        else if (event[1] == "up")
            rule.kind = event_kind::pointer_up;
        else if (event[1] == "move")
            rule.kind = event_kind::pointer_move;
        else
            return false;
        // Seven words: "pointer", the kind, "in" and four numbers. Apart from that the two-word
        // form is accepted, which matches anywhere.
        if (event.size() == 7 && event[2] == "in") {
            rule.has_area = true;
            for (int i = 0; i < 4; ++i)
                rule.area[i] = number_of(event[3 + i]);
        } else if (event.size() != 2) {
            return false;
        }
    } else {
        return false;
    }
    return true;
}

// Frees every block and chunk the instance holds; closes its file.
void release_resources(swf_instance* in)
{
    // Fields are set to null and lists emptied as their contents are given back, so a second run
    // would free nothing twice. The bitmaps must go while the kit and its heap still exist, that
    // is, before the instance's destructor.
    if (in->file != nullptr) {
        if (services.s3wa_fileClose)
            services.s3wa_fileClose(in->device, in->file);
        trace_call("s3wa_fileClose", "", "null");
        in->file = nullptr;
    }
    for (void* block : in->blocks)
        free_block(in, block);
    in->blocks.clear();
    for (void* chunk : in->chunks)
        free_block(in, chunk);
    in->chunks.clear();
    if (in->static_chunk != nullptr)
        free_block(in, in->static_chunk);
    in->static_chunk = nullptr;
    for (auto& entry : in->bitmaps)
        swf_free_bitmap(&in->kit, entry.second);
    in->bitmaps.clear();
}

// Stops the instance: after this the handle is unknown, and the host's
// finalize is the last call it receives from the instance.
void finish_instance(swf_instance* in)
{
    {
        // Leaves the live set first, so a call the host makes from within the services below finds
        // no instance. The lock ends with this block: host code reached from here may enter
        // instance_of, which takes the same mutex.
        std::lock_guard<kq_mutex> lock(live_mutex);
        live.erase(in);
    }
    cancel_timer(in);
    release_resources(in);
    // Saved because the record is gone after the destructor, while the finalize call still needs
    // the device.
    void* device = in->device;
    // Destroyed in place without delete, since the memory is the caller's heap. This frees what
    // the strings and containers hold.
    in->~swf_instance();
    if (services.s3wa_knlFinalize)
        services.s3wa_knlFinalize(device);
    trace_call("s3wa_knlFinalize", "", "null");
}

// `destroyed` means that the instance pointer is dead. Each caller up to tick() must return at
// once without touching it.
enum class run_result { go_on, destroyed };

// Runs "fsc2 NAME ARGS...", optionally ending in "-> $VAR". "fsc2 Name a b -> $v" calls Name with
// a and b and stores the result as text in v.
run_result run_fsc2(swf_instance* in, const std::vector<std::string>& words)
{
    if (words.size() < 2)
        return run_result::go_on;
    std::string target;
    std::vector<std::string> args(words.begin() + 2, words.end());
    if (args.size() >= 2 && args[args.size() - 2] == "->" && args.back().size() > 1 && args.back()[0] == '$') {
        target = args.back().substr(1);
        args.resize(args.size() - 2);
    }
    // argv points into the strings of args, so args must not change from here until the call
    // returns. The null at the end is not part of the count passed.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    in->set_during_command.clear();
    // While this is set, s3wi_setFlashVar records the names it is given, which ties those
    // variables to this command in the trace.
    in->in_command = true;
    int result = services.s3wa_knlFscommand2
                     ? services.s3wa_knlFscommand2(in->device, words[1].c_str(), static_cast<int>(args.size()), argv.data())
                     : -1;
    in->in_command = false;
    in->last_result = result;
    if (!target.empty())
        in->variables[target] = num(result);
    std::string list, set;
    // Built after the call from the same buffers, so an argument the host wrote into shows its new
    // content.
    for (const std::string& a : args)
        list += (list.empty() ? "" : ",") + json_text(a);
    for (const auto& entry : in->set_during_command)
        set += (set.empty() ? "" : ",") + json_text(entry.first) + ":" + json_text(entry.second);
    trace_line("{\"fsc2\":" + json_text(words[1]) + ",\"args\":[" + list + "],\"result\":" + num(result) +
               ",\"set\":{" + set + "}}");
    return run_result::go_on;
}

// Works on the one file an instance can have open. A second "open" is ignored without a trace
// line; other operations without a file are traced as FAIL.
void run_file(swf_instance* in, const std::vector<std::string>& words)
{
    if (words.size() < 2)
        return;
    const std::string& what = words[1];
    if (what == "open" && words.size() >= 4) {
        if (in->file != nullptr)
            return;
        in->file = services.s3wa_fileOpen ? services.s3wa_fileOpen(in->device, words[2].c_str(), static_cast<int>(number_of(words[3])))
                                          : nullptr;
        trace_call("s3wa_fileOpen", json_text(words[2]) + "," + words[3], in->file ? "\"file\"" : "null");
    } else if (in->file == nullptr) {
        trace_check("FAIL", "file " + what + " without an open file");
    } else if (what == "read" && words.size() >= 3) {
        // Clamped to 0..65536 before the buffer is sized.
        long length = std::min<long>(std::max(0L, number_of(words[2])), MAX_FILE_READ);
        std::vector<char> buffer(static_cast<size_t>(length) + 1, 0);
        int got = services.s3wa_fileRead ? services.s3wa_fileRead(in->device, in->file, buffer.data(), static_cast<int>(length)) : -1;
        // On an error or at the end of the file the variable keeps its old content.
        if (got > 0)
            in->variables["file"] = std::string(buffer.data(), static_cast<size_t>(got));
        trace_call("s3wa_fileRead", num(length), num(got));
    } else if (what == "write" && words.size() >= 3) {
        int put = services.s3wa_fileWrite
                      ? services.s3wa_fileWrite(in->device, in->file, words[2].data(), static_cast<int>(words[2].size()))
                      : -1;
        trace_call("s3wa_fileWrite", json_text(words[2]), num(put));
    } else if (what == "seek" && words.size() >= 4) {
        int result = services.s3wa_fileSeek ? services.s3wa_fileSeek(in->device, in->file, static_cast<int>(number_of(words[2])),
                                                                     static_cast<int>(number_of(words[3])))
                                            : -1;
        // Asked after the seek and stored as $position, so a script can check where the file
        // really stands.
        long position = services.s3wa_fileGetCurPos ? services.s3wa_fileGetCurPos(in->device, in->file) : -1;
        in->variables["position"] = num(position);
        trace_call("s3wa_fileSeek", words[2] + "," + words[3], num(result));
        trace_call("s3wa_fileGetCurPos", "", num(position));
    } else if (what == "close") {
        if (services.s3wa_fileClose)
            services.s3wa_fileClose(in->device, in->file);
        trace_call("s3wa_fileClose", "", "null");
        in->file = nullptr;
    }
}

// A bitmap at (x, y), clipped, mixed with its alpha where it has one; its rectangle is flushed.
void draw_bitmap(swf_instance* in, const swf_bitmap& bitmap, long x, long y)
{
    s3wa_frame_info info;
    if (!frame_info(in, info))
        return;
    long x0 = std::max(0L, x), y0 = std::max(0L, y);
    long x1 = std::min<long>(info.width, x + bitmap.width), y1 = std::min<long>(info.height, y + bitmap.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (long row = y0; row < y1; ++row) {
        uint16_t* line = info.pixels + row * (info.bytes_per_row / 2);
        // Index of the first pixel of the source row: with y = -5, screen row 0 reads bitmap row
        // 5.
        size_t from = static_cast<size_t>(row - y) * bitmap.width;
        for (long col = x0; col < x1; ++col) {
            size_t i = from + static_cast<size_t>(col - x);
            uint16_t src = bitmap.pixels[i];
            unsigned a = bitmap.alpha != nullptr ? bitmap.alpha[i] : 255;
            // Opaque pixels are copied and clear ones skipped, so blending is left to values 1 to
            // 254.
            if (a == 255) {
                line[col] = src;
            } else if (a != 0) {
                uint16_t dst = line[col];
                // Works on the 5- or 6-bit channel directly: 31 over 0 at a = 128 gives 3968 >> 8
                // = 15.
                auto mix = [a](unsigned s, unsigned d) { return (s * a + d * (255 - a)) >> 8; };
                line[col] = static_cast<uint16_t>(mix(src >> 11, dst >> 11) << 11 | mix((src >> 5) & 63, (dst >> 5) & 63) << 5 |
                                                  mix(src & 31, dst & 31));
            }
        }
    }
    in->dirty.push_back({static_cast<int16_t>(x0), static_cast<int16_t>(y0), static_cast<uint16_t>(x1 - x0),
                         static_cast<uint16_t>(y1 - y0)});
}

// A JPEG from a file the movie names: the host's hooks first; when they
// decline, the file's bytes decoded here into a buffer of their own size.
void run_image(swf_instance* in, const std::string& name, long x, long y)
{
    // Opened before the host's hooks are tried and held open throughout, because the fallback
    // reads from this handle. If the file does not open, nothing else is attempted.
    void* file = services.s3wa_fileOpen ? services.s3wa_fileOpen(in->device, name.c_str(), 1) : nullptr;
    trace_call("s3wa_fileOpen", json_text(name) + ",1", file ? "\"file\"" : "null");
    if (file == nullptr)
        return;
    uint16_t width = 0, height = 0;
    int sized = services.s3wa_extGetJpegSize ? services.s3wa_extGetJpegSize(in->device, name.c_str(), &width, &height) : 0;
    trace_call("s3wa_extGetJpegSize", json_text(name), num(sized));
    swf_bitmap bitmap;
    bool shown = false;
    size_t bytes = static_cast<size_t>(width) * height * 2;
    // The allocation is the last part of the condition, so it happens only with a known size that
    // fits an int.
    if (sized != 0 && bytes != 0 && bytes <= 0x7FFFFFFF &&
        (bitmap.pixels = static_cast<uint16_t*>(s3a_knlMalloc(&in->kit, static_cast<int>(bytes)))) != nullptr) {
        bitmap.width = width;
        bitmap.height = height;
        int decoded = services.s3wa_extDecodeJpeg
                          ? services.s3wa_extDecodeJpeg(in->device, name.c_str(), bitmap.pixels, static_cast<int>(bytes))
                          : 0;
        trace_call("s3wa_extDecodeJpeg", json_text(name) + "," + num(static_cast<long>(bytes)), num(decoded));
        shown = decoded != 0;
        // Must be freed here: swf_decode_bitmap overwrites the record without releasing it.
        if (!shown)
            swf_free_bitmap(&in->kit, bitmap);
    }
    if (!shown) {
        std::vector<uint8_t> data;
        std::vector<uint8_t> buffer(MAX_FILE_READ);
        int got = 0;
        // Bounded like the script's blocks: a damaged file must not exhaust the host.
        while (services.s3wa_fileRead && data.size() <= static_cast<size_t>(MAX_SCRIPT_BLOCK) &&
               (got = services.s3wa_fileRead(in->device, file, buffer.data(), MAX_FILE_READ)) > 0)
            data.insert(data.end(), buffer.begin(), buffer.begin() + got);
        trace_call("s3wa_fileRead", num(static_cast<long>(data.size())), num(static_cast<long>(data.size())));
        // The read loop stops once it has passed 16 MiB. The size is tested again here so that a
        // file cut off there is refused, not decoded in part.
        shown = data.size() <= static_cast<size_t>(MAX_SCRIPT_BLOCK) && swf_decode_bitmap(&in->kit, data.data(), data.size(), bitmap);
    }
    if (services.s3wa_fileClose)
        services.s3wa_fileClose(in->device, file);
    trace_call("s3wa_fileClose", "", "null");
    trace_line("{\"image\":" + json_text(name) + ",\"width\":" + num(bitmap.width) + ",\"height\":" + num(bitmap.height) +
               ",\"result\":" + (shown ? "1" : "0") + "}");
    if (shown)
        draw_bitmap(in, bitmap, x, y);
    swf_free_bitmap(&in->kit, bitmap);
}

// ---- text ------------------------------------------------------------------

// UTF-8 to UTF-16 units (characters beyond the BMP are dropped).
std::vector<unsigned short> utf16_of(const std::string& text)
{
    std::vector<unsigned short> out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes, each adding six bits: E2 82 AC has
        // two, and 0x2, 0x82, 0xAC combine to 0x20AC.
        const int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        unsigned code = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
        for (int k = 1; k <= more && i + k < text.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += static_cast<size_t>(more) + 1;
        if (code <= 0xFFFF)
            out.push_back(static_cast<unsigned short>(code));
    }
    return out;
}

// Two lowercase digits a byte, high half first: 0x3F becomes "3f".
std::string hex_of(const unsigned char* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Counts the get and stores its id even when the host returned 0, so that gets and releases stay
// paired.
int font_get(swf_instance* in, long size, long style)
{
    int id = services.s3wa_fontGet ? services.s3wa_fontGet(in->device, nullptr, static_cast<int>(size), static_cast<int>(style)) : 0;
    font_holds.fetch_add(1);
    in->font_ids.push_back(id);
    trace_call("s3wa_fontGet", num(size) + "," + num(style), num(id));
    return id;
}

// Releases the newest get. With none open the host is still called, with id 0, but the count stays
// put so that it cannot go below zero.
void font_release(swf_instance* in)
{
    const int id = in->font_ids.empty() ? 0 : in->font_ids.back();
    if (!in->font_ids.empty()) {
        in->font_ids.pop_back();
        font_holds.fetch_sub(1);
    }
    if (services.s3wa_fontRelease)
        services.s3wa_fontRelease(in->device, id);
    trace_call("s3wa_fontRelease", num(id), "null");
}

// The rows of a text's line box: the font's ascent plus descent stay within
// an em and a half, so the descenders below the baseline fit too.
long line_rows(long size) { return size + (size + 1) / 2; }

// Measures a text, draws it into an alpha buffer of its width x its line box
// (3 bytes of padding a row) and blends that over the UI buffer in the colour.
void draw_text(swf_instance* in, long x, long y, long size, long style, unsigned long rgb, const std::string& utf8)
{
    s3wa_frame_info info;
    // Returns before the font is taken; from font_get on, the path runs through to font_release at
    // the end.
    if (size <= 0 || size > MAX_TEXT_SIZE || !frame_info(in, info))
        return;
    std::vector<unsigned short> text = utf16_of(utf8);
    const int id = font_get(in, size, style);
    int fit = 0, width = 0, font_size = 0;
    if (services.s3wa_fontMeasureText)
        services.s3wa_fontMeasureText(in->device, id, text.data(), static_cast<int>(text.size()), 0, info.width, &fit, &width,
                                      &font_size);
    trace_call("s3wa_fontMeasureText", num(static_cast<long>(text.size())) + ",0," + num(info.width),
               "{\"fit\":" + num(fit) + ",\"width\":" + num(width) + ",\"size\":" + num(font_size) + "}");
    // The host's width sizes the alpha buffer, so it is limited to the screen first. Without the
    // service it stays 0 and nothing is drawn.
    width = std::clamp(width, 0, info.width);
    constexpr int PADDING = 3;
    // A size of 15 gives 15 + 8 = 23 rows.
    const long rows = line_rows(size);
    std::vector<unsigned char> alpha(static_cast<size_t>(width + PADDING) * static_cast<size_t>(rows), 0);
    int drawn = 0;
    if (width > 0 && services.s3wa_fontDrawText)
        drawn = services.s3wa_fontDrawText(in->device, id, text.data(), static_cast<int>(text.size()), alpha.data(), width,
                                           static_cast<int>(rows), PADDING);
    trace_line("{\"call\":\"s3wa_fontDrawText\",\"args\":[" + num(width) + "," + num(rows) + "," + num(PADDING) +
               "],\"result\":" + num(drawn) + ",\"alpha\":\"" + hex_of(alpha.data(), alpha.size()) + "\"}");
    const int cr = static_cast<int>((rgb >> 16) & 0xFF), cg = static_cast<int>((rgb >> 8) & 0xFF), cb = static_cast<int>(rgb & 0xFF);
    bool any = false;
    for (long r = 0; r < rows; ++r) {
        const long py = y + r;
        if (py < 0 || py >= info.height)
            continue;
        for (long c = 0; c < width; ++c) {
            const long px = x + c;
            // Rows are width + 3 bytes apart, as the host was told through the padding argument;
            // using width alone would skew the text.
            const int a = alpha[static_cast<size_t>(r * (width + PADDING) + c)];
            if (a == 0 || px < 0 || px >= info.width)
                continue;
            uint16_t& p = info.pixels[py * (info.bytes_per_row / 2) + px];
            // Widened to 8 bits by shifting, so a full 5-bit 31 becomes 248. The blend divides by
            // 255, and at a = 255 the text colour comes out exactly.
            const int r8 = (p >> 11) << 3, g8 = ((p >> 5) & 0x3F) << 2, b8 = (p & 0x1F) << 3;
            const int nr = (cr * a + r8 * (255 - a)) / 255, ng = (cg * a + g8 * (255 - a)) / 255, nb = (cb * a + b8 * (255 - a)) / 255;
            p = static_cast<uint16_t>((nr >> 3) << 11 | (ng >> 2) << 5 | (nb >> 3));
            any = true;
        }
    }
    // Flushed at once, not at the end of the frame, together with rectangles queued earlier. Text
    // that changed no pixel queues nothing.
    if (any) {
        const long x0 = std::max(0L, x), y0 = std::max(0L, y);
        const long x1 = std::min<long>(info.width, x + width), y1 = std::min<long>(info.height, y + rows);
        in->dirty.push_back({static_cast<int16_t>(x0), static_cast<int16_t>(y0), static_cast<uint16_t>(x1 - x0),
                             static_cast<uint16_t>(y1 - y0)});
        flush_dirty(in);
    }
    font_release(in);
}

// Measures bytes of the local code page.
void measure_code_page(swf_instance* in, long size, const std::string& hex)
{
    // Takes the bytes as pairs of hex digits, so a script line can carry non-ASCII text: "4142" is
    // "AB". A single digit left at the end is ignored.
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    const int id = font_get(in, size, 0);
    int fit = 0, width = 0, font_size = 0;
    // The 1 after the length marks bytes of the code page; draw_text passes 0 there for its UTF-16
    // units.
    if (services.s3wa_fontMeasureText)
        services.s3wa_fontMeasureText(in->device, id, bytes.data(), static_cast<int>(bytes.size()), 1, 1000, &fit, &width,
                                      &font_size);
    trace_call("s3wa_fontMeasureText", num(static_cast<long>(bytes.size())) + ",1,1000",
               "{\"fit\":" + num(fit) + ",\"width\":" + num(width) + ",\"size\":" + num(font_size) + "}");
    font_release(in);
}

// The external renderer: straight onto the screen, clipped to all of it.
void draw_external_text(swf_instance* in, long x, long y, long size, unsigned long rgb, long angle, const std::string& utf8)
{
    if (size <= 0 || size > MAX_TEXT_SIZE)
        return;
    std::vector<unsigned short> text = utf16_of(utf8);
    // The font is held around the call, though its id is not part of the request.
    font_get(in, size, 0);
    s3wa_external_text request{};
    // The request just points at the text, so the vector must live until the host's call returns.
    request.text = text.data();
    request.length = static_cast<int>(text.size());
    request.encoding = 0;
    request.colour = rgb565(rgb);
    request.x = static_cast<int>(x);
    request.y = static_cast<int>(y);
    request.left = 0;
    request.top = 0;
    // Last column and row of the 480x800 screen.
    request.right = 479;
    request.bottom = 799;
    request.angle = static_cast<int>(angle);
    int result = services.s3wa_externalFontDrawText ? services.s3wa_externalFontDrawText(in->device, &request) : 0;
    trace_call("s3wa_externalFontDrawText", num(x) + "," + num(y) + "," + num(static_cast<long>(text.size())), num(result));
    font_release(in);
}

// Splits the action and picks a branch by verb and, for most verbs, by word count. A known verb
// with the wrong number of words therefore ends up as "unknown action", a FAIL line. "error" is
// the one action that destroys the instance.
run_result run_action(swf_instance* in, const std::string& action)
{
    std::vector<std::string> words = tokens_of(action);
    if (words.empty())
        return run_result::go_on;
    const std::string& verb = words[0];
    if (verb == "fsc2") {
        return run_fsc2(in, words);
    } else if (verb == "expect" && words.size() == 4 && words[2] == "==") {
        bool pass;
        std::string seen;
        // "result" is compared as a number, so 0x10 matches 16. Variables are compared as text,
        // where "0x10" and "16" differ, and an unset one fails.
        if (words[1] == "result") {
            seen = num(in->last_result);
            pass = in->last_result == number_of(words[3]);
        } else {
            auto found = in->variables.find(words[1].size() > 1 && words[1][0] == '$' ? words[1].substr(1) : words[1]);
            seen = found == in->variables.end() ? "(unset)" : found->second;
            pass = found != in->variables.end() && found->second == words[3];
        }
        trace_check(pass ? "PASS" : "FAIL", action + " (seen " + seen + ")");
    } else if (verb == "log") {
        // Takes the raw text after the verb, not the tokens, so quotes and repeated blanks reach
        // the log unchanged.
        size_t text = action.find_first_not_of(" \t", action.find("log") + 3);
        engine_trace(in, (text == std::string::npos ? "" : action.substr(text)) + "\n");
    } else if (verb == "rect" && words.size() == 6) {
        fill_rect(in, number_of(words[1]), number_of(words[2]), number_of(words[3]), number_of(words[4]),
                  rgb565(std::strtoul(words[5].c_str(), nullptr, 16)));
    } else if (verb == "flush" && words.size() == 5) {
        // As given, also off screen: the host must clip.
        in->dirty.push_back({static_cast<int16_t>(number_of(words[1])), static_cast<int16_t>(number_of(words[2])),
                             static_cast<uint16_t>(number_of(words[3])), static_cast<uint16_t>(number_of(words[4]))});
    } else if (verb == "interval" && words.size() == 2) {
        // Limited to 0..1000000 ms. Set during a frame, it already applies to the timer that
        // tick() sets at its end.
        in->interval_ms = static_cast<int>(std::max(0L, std::min(number_of(words[1]), 1000000L)));
    } else if (verb == "alloc" && words.size() == 2) {
        long size = number_of(words[1]);
        void* block = nullptr;
        if (size >= 0 && size <= MAX_SCRIPT_BLOCK && services.s3wa_knlMalloc)
            block = services.s3wa_knlMalloc(in->device, static_cast<int>(size));
        trace_call("s3wa_knlMalloc", num(size), block ? "\"block\"" : "null");
        if (block != nullptr)
            in->blocks.push_back(block);
    } else if (verb == "free") {
        void* block = in->blocks.empty() ? nullptr : in->blocks.back();
        // Blocks are freed newest first; with none left, free_block gets null.
        if (!in->blocks.empty())
            in->blocks.pop_back();
        free_block(in, block);
    } else if (verb == "chunk" && words.size() == 2) {
        long size = number_of(words[1]);
        if (size >= 0 && size <= MAX_SCRIPT_BLOCK)
            if (void* chunk = get_chunk(in, static_cast<int>(size)))
                in->chunks.push_back(chunk);
    } else if (verb == "time") {
        uint32_t tick = services.s3wa_knlGetTick ? services.s3wa_knlGetTick(in->device) : 0;
        long seconds = 0;
        if (services.s3wa_knlGetCurrentTime)
            services.s3wa_knlGetCurrentTime(&seconds);
        in->variables["tick"] = num(static_cast<long>(tick));
        in->variables["time"] = num(seconds);
        trace_call("s3wa_knlGetTick", "", num(static_cast<long>(tick)));
        trace_call("s3wa_knlGetCurrentTime", "", num(seconds));
    } else if (verb == "file") {
        run_file(in, words);
    } else if (verb == "bitmap" && words.size() == 4) {
        auto found = in->bitmaps.find(static_cast<int>(number_of(words[1])));
        if (found == in->bitmaps.end())
            trace_check("FAIL", "no bitmap " + words[1]);
        else
            draw_bitmap(in, found->second, number_of(words[2]), number_of(words[3]));
    } else if (verb == "image" && words.size() == 4) {
        run_image(in, words[1], number_of(words[2]), number_of(words[3]));
    } else if (verb == "font" && words.size() == 4 && words[1] == "get") {
        // Leaves the font open on purpose until "font release". If the engine call returns before
        // that, engine_entry reports FONT_HELD.
        font_get(in, number_of(words[2]), number_of(words[3]));
    } else if (verb == "font" && words.size() == 2 && words[1] == "release") {
        font_release(in);
    } else if (verb == "text" && words.size() == 7) {
        draw_text(in, number_of(words[1]), number_of(words[2]), number_of(words[3]), number_of(words[4]),
                  std::strtoul(words[5].c_str(), nullptr, 16), words[6]);
    } else if (verb == "text-cp" && words.size() == 3) {
        measure_code_page(in, number_of(words[1]), words[2]);
    } else if (verb == "exttext" && words.size() == 7) {
        draw_external_text(in, number_of(words[1]), number_of(words[2]), number_of(words[3]),
                           std::strtoul(words[4].c_str(), nullptr, 16), number_of(words[5]), words[6]);
    } else if (verb == "error") {
        std::string message = words.size() >= 2 ? words[1] : "";
        int result = services.s3wa_knlReportError ? services.s3wa_knlReportError(in->device, 1, message.c_str()) : 0;
        trace_call("s3wa_knlReportError", "1," + json_text(message), num(result));
        // Reports the error while the device still has its instance, then tears it down. `in` must
        // not be used after this line.
        finish_instance(in);
        return run_result::destroyed;
    } else if (verb == "stop") {
        in->stopped = true;
    } else if (verb == "play") {
        in->stopped = false;
    } else if (verb == "goto" && words.size() == 2) {
        long target = number_of(words[1]);
        // A target outside the movie is ignored. A valid one is taken up by the next frame, since
        // tick() has already chosen the current one.
        if (target >= 1 && target <= in->frame_count)
            in->next_frame = static_cast<int>(target);
    } else {
        trace_check("FAIL", "unknown action: " + action);
    }
    return run_result::go_on;
}

// The right and bottom edges are outside: x = 10 with width 20 covers 10 to 29. A rule without an
// area matches everywhere.
bool in_area(const script_rule& rule, int x, int y)
{
    return !rule.has_area ||
           (x >= rule.area[0] && x < rule.area[0] + rule.area[2] && y >= rule.area[1] && y < rule.area[1] + rule.area[3]);
}

// Runs the matching rules in script order and stops as soon as an action has destroyed the
// instance, before the loop condition reads in->rules again.
template <typename Match>
run_result run_rules(swf_instance* in, Match match)
{
    // By index: the rules stay as they are, but an action may destroy the instance.
    for (size_t i = 0; i < in->rules.size(); ++i) {
        if (!match(in->rules[i]))
            continue;
        // Copied because the original string lives in the instance, which "error" destroys while
        // run_action still uses the text.
        std::string action = in->rules[i].action;
        if (run_action(in, action) == run_result::destroyed)
            return run_result::destroyed;
    }
    return run_result::go_on;
}

// Milliseconds until the next frame is due at `now`; 0 when it is due, and
// also when the clock was set back since the last frame.
int time_left(const swf_instance* in, uint32_t now)
{
    if (!in->frame_timed || in->interval_ms <= 0)
        return 0;
    // The unsigned difference survives the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. Read as signed,
    // a clock set back gives a negative value.
    const int32_t elapsed = static_cast<int32_t>(now - in->frame_at);  // the tick wraps at 2^32
    // With an interval of 40 ms and 15 elapsed, 25 are left.
    return elapsed < 0 || elapsed >= in->interval_ms ? 0 : in->interval_ms - elapsed;
}

// Shows one frame in a fixed order: background, start rules on the first run, choice of the frame,
// its rules, the strip, one flush, the next timer. Returning early after `destroyed` also skips
// the timer, which must not be set for a finished instance.
void tick(swf_instance* in)
{
    // The host may tick before the frame's time (it waits at most 200 ms
    // whatever is asked): such a tick shows nothing and asks for the time
    // left. The stand-in runs no script timers, so nothing else falls due.
    const bool clocked = services.s3wa_knlGetTick != nullptr;
    const uint32_t now = clocked ? services.s3wa_knlGetTick(in->device) : 0;
    if (clocked) {
        // Leaves the counters and queued rectangles alone, so an early tick neither advances the
        // movie nor loses drawing made by key or pointer rules.
        if (const int left = time_left(in, now); left > 0) {
            set_timer(in, left);
            return;
        }
        in->frame_timed = true;
        in->frame_at = now;
    }
    draw_background(in);
    if (!in->started) {
        // Set before the rules run, so the start rules are not repeated. The frame number is still
        // 0 while they run.
        in->started = true;
        if (run_rules(in, [](const script_rule& r) { return r.kind == event_kind::start; }) == run_result::destroyed)
            return;
    }
    ++in->ticks;
    bool advanced = false;
    // A "goto" target wins even while the movie is stopped and is used once.
    if (in->next_frame != 0) {
        in->frame = in->next_frame;
        in->next_frame = 0;
        advanced = true;
    } else if (!in->stopped || in->frame == 0) {
        // Wraps with 1-based numbers: with three frames, 0, 1, 2, 3 lead to 1, 2, 3, 1.
        in->frame = in->frame % in->frame_count + 1;
        advanced = true;
    }
    int frame = in->frame;
    long ticks = in->ticks;
    // Frame rules need a frame that was newly entered, so a stopped movie does not repeat them.
    // "every" rules follow the count of shown frames and go on while it is stopped.
    if (run_rules(in, [&](const script_rule& r) {
            return (advanced && r.kind == event_kind::frame && r.value == frame) ||
                   (r.kind == event_kind::every && ticks % r.value == 0);
        }) == run_result::destroyed)
        return;
    // Drawn after the rules, so the strip lies on top of whatever they painted.
    draw_strip(in);
    flush_dirty(in);
    set_timer(in, in->interval_ms);
}

}  // namespace

// Must come before s3wi_createFromMemory, which already asks the host for a memory chunk.
void s3wi_set_services(const s3wa_services& table) { services = table; }

// Parses the movie, builds the instance in the caller's heap, then loads bitmaps, speed,
// background and rules. The caller keeps ownership of the heap and must leave it in place until
// the instance is finished.
void* s3wi_createFromMemory(void* device, const unsigned char* movie, int size, void* heap, int heap_size)
{
    engine_entry entry("s3wi_createFromMemory");
    // Lives for this call only: bitmaps are decoded and script lines copied out, so nothing in the
    // instance points into the movie.
    swf_container container;
    std::string error;
    if (movie == nullptr || size <= 0 || heap == nullptr || heap_size < static_cast<int>(sizeof(swf_instance)) ||
        swf_read_container(movie, static_cast<size_t>(size), container, &error) != 0) {
        trace_call("s3wi_createFromMemory", json_text(error), "null");
        return nullptr;
    }
    // The instance's record lives at the start of the heap it was given.
    swf_instance* in = new (heap) swf_instance;
    in->device = device;
    // Rounded up to 16 bytes so that the allocator's area starts at a multiple of 16 from the
    // heap's start: a record of 1000 bytes would take 1008.
    size_t record = (sizeof(swf_instance) + 15) & ~static_cast<size_t>(15);
    swf_heap_init(in->heap, static_cast<unsigned char*>(heap) + record, static_cast<size_t>(heap_size) - record);
    // Must be set before the bitmaps are loaded, because their memory comes from this allocator.
    in->kit = {swf_heap_alloc, swf_heap_free, &in->heap};
    swf_load_bitmaps(container, &in->kit, in->bitmaps, trace_line);
    // At least 1, since tick() takes the frame number modulo this count.
    in->frame_count = std::max<int>(1, container.frame_count);
    unsigned rate = container.frame_rate;
    // The rate has 8 fractional bits: 12 frames a second is 3072, and 256000 / 3072 gives 83 ms. A
    // rate of 0 gives an interval of 0, for which time_left treats each tick as due.
    in->interval_ms = rate == 0 ? 0 : static_cast<int>(1000u * 256u / rate);
    for (const swf_tag& tag : container.tags) {
        const uint8_t* body = container.body.data() + tag.offset;
        if (tag.code == TAG_SET_BACKGROUND_COLOR && tag.length >= 3) {
            in->background = rgb565(static_cast<unsigned long>(body[0]) << 16 | body[1] << 8 | body[2]);
        } else if (tag.code == SWF_SCRIPT_TAG) {
            std::string text(reinterpret_cast<const char*>(body), tag.length);
            // Cuts the text into lines, drops a carriage return at the end and skips blank lines
            // and those starting with '#'. A line that parse_rule refuses is left out without a
            // trace. Further script tags add their rules after these.
            size_t start = 0;
            while (start <= text.size()) {
                size_t end = text.find('\n', start);
                std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                script_rule rule;
                if (!line.empty() && line[0] != '#' && parse_rule(line, rule))
                    in->rules.push_back(rule);
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
        }
    }
    in->static_chunk = get_chunk(in, STATIC_CHUNK_SIZE);
    {
        std::lock_guard<kq_mutex> lock(live_mutex);
        // Entered once the record is complete; from here on the other calls accept the handle.
        live.insert(in);
    }
    trace_call("s3wi_createFromMemory", num(size) + "," + num(heap_size), "\"handle\"");
    return in;
}

// Does nothing but check the handle; both strings are ignored.
int s3wi_initialize(void* handle, const char*, const char*)
{
    engine_entry entry("s3wi_initialize");
    return instance_of(handle, "s3wi_initialize") ? 0 : -1;
}

int s3wi_play(void* handle, int, int, int, int)
{
    engine_entry entry("s3wi_play");
    swf_instance* in = instance_of(handle, "s3wi_play");
    if (in == nullptr)
        return -1;
    // Sets the first timer. Frames are not shown here but when the host comes back with event type
    // 1.
    set_timer(in, in->interval_ms);
    return 0;
}

// Type 1 is a tick, 10 and 12 are key down and up with the key in a, and 20 is a pointer event
// with its action in a and its position in b and c. Other types return -1.
int s3wi_handlePlayerEvent(void* handle, int type, int a, int b, int c)
{
    engine_entry entry("s3wi_handlePlayerEvent");
    swf_instance* in = instance_of(handle, "s3wi_handlePlayerEvent");
    if (in == nullptr)
        return -1;
    if (type == 1) {
        // The tick may have destroyed the instance, so `in` is not used after it; the result is 0
        // either way.
        tick(in);
        return 0;
    }
    if (type == 10 || type == 12) {
        event_kind kind = type == 10 ? event_kind::key_down : event_kind::key_up;
        // Rectangles these rules draw stay queued until the next shown frame; just the "text"
        // action flushes by itself.
        run_rules(in, [&](const script_rule& r) { return r.kind == kind && r.value == a; });
        return 0;
    }
    if (type == 20) {
        // 1 is down and 2 is up, while 3 and 4 both count as a move. Other values are refused
        // below, before a rule runs.
        event_kind kind = a == 1 ? event_kind::pointer_down : a == 2 ? event_kind::pointer_up : event_kind::pointer_move;
        if (a < 1 || a > 4)
            return -1;
        run_rules(in, [&](const script_rule& r) { return r.kind == kind && in_area(r, b, c); });
        return 0;
    }
    return -1;
}

int s3wi_setFlashVar(void* handle, const char* name, const char* text, const char* path)
{
    // Called by the host's commands inside a tick: the engine is already entered then.
    swf_instance* in = instance_of(handle, "s3wi_setFlashVar");
    if (in == nullptr)
        return -1;
    // A null name or text, or a string over 65535 bytes, returns -2 and leaves the variables
    // untouched; path may be null.
    if (name == nullptr || text == nullptr || std::strlen(name) > MAX_VARIABLE_BYTES ||
        std::strlen(text) > MAX_VARIABLE_BYTES || (path != nullptr && std::strlen(path) > MAX_VARIABLE_BYTES))
        return -2;
    in->variables[name] = text;
    // Inside a command the pair is added to that command's trace line; otherwise it gets a line of
    // its own.
    if (in->in_command)
        in->set_during_command.emplace_back(name, text);
    else
        trace_line("{\"set\":" + json_text(name) + ",\"text\":" + json_text(text) + "}");
    return 0;
}

int s3wi_pause(void* handle)
{
    engine_entry entry("s3wi_pause");
    swf_instance* in = instance_of(handle, "s3wi_pause");
    if (in == nullptr)
        return -1;
    in->paused = true;
    trace_call("s3wi_pause", "", "0");
    return 0;
}

int s3wi_resume(void* handle)
{
    engine_entry entry("s3wi_resume");
    swf_instance* in = instance_of(handle, "s3wi_resume");
    if (in == nullptr)
        return -1;
    in->paused = false;
    // Starts the timer again with the full interval, so frames go on without another s3wi_play.
    set_timer(in, in->interval_ms);
    trace_call("s3wi_resume", "", "0");
    return 0;
}

int s3wi_destroy(void* handle)
{
    engine_entry entry("s3wi_destroy");
    swf_instance* in = instance_of(handle, "s3wi_destroy");
    if (in == nullptr)
        return -1;
    // The same teardown as the script's "error" action. A second destroy is caught by instance_of
    // and returns -1.
    finish_instance(in);
    return 0;
}
