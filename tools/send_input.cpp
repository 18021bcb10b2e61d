// send-input: writes input reports into the board's input devices under
// KQ_ROOT, as the board's drivers do, for a running player to read.
//
//   send-input [--hold MS] key NAME [down|up]       event2
//   send-input [--hold MS] wheel 1|2 plus|minus [N] event3 / event4
//   send-input [--hold MS] touch X Y [down|move|up] event1
//   send-input raw N TYPE CODE VALUE                one record to eventN
//
// A key or touch without down/up/move is pressed, held MS ms (200) and
// released. Exit 0; 1 when the device is missing or no player reads it; 2 for
// bad arguments.
#include "system/base/device_path.h"
#include "system/hal/hal_input.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct KeyName {
    const char* name;
    int code;
};
// The player's key codes by their names in lower case.
constexpr KeyName key_names[] = {
    {"home", 102}, {"power", 107}, {"volumedown", 114}, {"volumeup", 115}, {"leftmeta", 125},
    {"rightmeta", 126}, {"menu", 139}, {"back", 158}, {"nextsong", 163}, {"playpause", 164},
    {"previoussong", 165},
};

// send() narrows type and code to 16 bits; value is passed on as an int.
struct Record {
    int type, code, value;
};

// Thrown from any depth of argument parsing and caught only in main(), which answers with usage()
// and exit code 2. Device trouble does not use it: send() returns 1 for that.
class BadArguments {};

const char kUsage[] = "usage: send-input [--hold MS] key NAME [down|up] | wheel 1|2 plus|minus [N] |\n"
                      "       touch X Y [down|move|up] | raw N TYPE CODE VALUE\n";

int usage()
{
    std::fprintf(stderr, "%s", kUsage);
    return 2;
}

// Base 0 lets the prefix choose the base: "0x10" gives 16, "010" gives 8 and "10" gives 10. The
// whole text has to be a number, so "" and "20ms" both throw.
long number(const char* text)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look out of range.
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || errno != 0)
        throw BadArguments();
    return v;
}

// One report in one write (whole records, far below the FIFO's atomic 4096 bytes).
// 0, or 1 after the line naming the device.
int send(int event_n, const std::vector<Record>& records)
{
    std::string device = "/dev/input/event" + std::to_string(event_n);
    std::string bytes;
    for (const Record& r : records) {
        hal_input_event ev {};
        ev.type = static_cast<uint16_t>(r.type);
        ev.code = static_cast<uint16_t>(r.code);
        ev.value = r.value;
        unsigned char raw[HAL_INPUT_EVENT_SIZE];
        hal_input_event_encode(ev, raw);
        bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
    }
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once with ENXIO instead of
    // waiting for a player. Without O_CREAT, a missing device stays an error and no plain file
    // appears in its place.
    int fd = ::open(kq_device_path(device).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "send-input: %s: %s\n", device.c_str(),
                     errno == ENXIO ? "no player reads it" : std::strerror(errno));
        return 1;
    }
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // Saved before close(), which may overwrite errno and so change the message below.
    int saved = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes.size())) {
        std::fprintf(stderr, "send-input: %s: %s\n", device.c_str(), std::strerror(saved));
        return 1;
    }
    return 0;
}

void hold(long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Names are tried first and then the text is read as a number, so a key outside the table can be
// sent by its code: "home" and "102" give the same result. The match is case-sensitive, and an
// unknown word throws from number().
int key_code(const char* name)
{
    for (const KeyName& k : key_names) {
        if (std::strcmp(k.name, name) == 0)
            return k.code;
    }
    return static_cast<int>(number(name));
}

// Each branch tests the argument count along with the action, so a known action with the wrong
// count falls through to the throw at the end. Otherwise the result is send()'s 0 or 1, which
// becomes the exit code.
int run(const std::vector<std::string>& args, long hold_ms)
{
    if (args.empty())
        throw BadArguments();
    const std::string& action = args[0];
    if (action == "key" && (args.size() == 2 || args.size() == 3)) {
        int code = key_code(args[1].c_str());
        // Value 1 is a press and 0 a release. The EV_SYN record ends the report, and both records
        // leave in one write.
        auto report = [&](int value) { return send(2, {{HAL_INPUT_EV_KEY, code, value}, {HAL_INPUT_EV_SYN, 0, 0}}); };
        if (args.size() == 3) {
            if (args[2] != "down" && args[2] != "up")
                throw BadArguments();
            return report(args[2] == "down" ? 1 : 0);
        }
        // If the press could not be delivered there is nothing to release, so this returns without
        // the wait.
        if (int r = report(1))
            return r;
        hold(hold_ms);
        return report(0);
    }
    if (action == "wheel" && (args.size() == 3 || args.size() == 4)) {
        long wheel = number(args[1].c_str());
        if ((wheel != 1 && wheel != 2) || (args[2] != "plus" && args[2] != "minus"))
            throw BadArguments();
        long detents = args.size() == 4 ? number(args[3].c_str()) : 1;
        if (detents < 1)
            throw BadArguments();
        // The codes are the same for both wheels; the device tells them apart, event3 for wheel 1
        // and event4 for wheel 2.
        int code = args[2] == "plus" ? 126 : 125;
        // Each detent is its own report with value 1, and no release follows. "wheel 2 minus 3"
        // writes code 125 to event4 three times. A failure stops the loop, but detents already
        // written stay sent.
        for (long i = 0; i < detents; ++i) {
            if (int r = send(wheel == 1 ? 3 : 4, {{HAL_INPUT_EV_KEY, code, 1}, {HAL_INPUT_EV_SYN, 0, 0}}))
                return r;
        }
        return 0;
    }
    if (action == "touch" && (args.size() == 3 || args.size() == 4)) {
        int x = static_cast<int>(number(args[1].c_str()));
        int y = static_cast<int>(number(args[2].c_str()));
        // Position goes out with every report, so the release repeats the x and y of the press.
        auto report = [&](int pressure) {
            return send(1, {{HAL_INPUT_EV_ABS, 0, x}, {HAL_INPUT_EV_ABS, 1, y}, {HAL_INPUT_EV_ABS, 24, pressure},
                            {HAL_INPUT_EV_SYN, 0, 0}});
        };
        if (args.size() == 4) {
            if (args[3] != "down" && args[3] != "move" && args[3] != "up")
                throw BadArguments();
            // "down" and "move" produce the same report; only "up" differs, with pressure 0.
            return report(args[3] == "up" ? 0 : 255);
        }
        if (int r = report(255))
            return r;
        hold(hold_ms);
        return report(0);
    }
    if (action == "raw" && args.size() == 5) {
        long n = number(args[1].c_str());
        // Limited to the four devices the other actions write to. No EV_SYN is added here, so a
        // caller building a report by hand has to send that record with a further raw call.
        if (n < 1 || n > 4)
            throw BadArguments();
        return send(static_cast<int>(n), {{static_cast<int>(number(args[2].c_str())),
                                           static_cast<int>(number(args[3].c_str())),
                                           static_cast<int>(number(args[4].c_str()))}});
    }
    throw BadArguments();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help counts only as the sole argument; it goes to stdout with exit 0, while usage() writes
    // to stderr and gives 2.
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::printf("%s"
                    "Writes key, wheel and touch reports into the board's input devices under\n"
                    "KQ_ROOT, for a running player to read.\n"
                    "A key or touch without down, up or move is pressed, held and released.\n"
                    "  --hold MS   how long it is held, in milliseconds (default 200)\n"
                    "  -h, --help  this text\n",
                    kUsage);
        return 0;
    }
    long hold_ms = 200;
    try {
        // The option is recognised only in front. Removing the pair leaves the action at args[0],
        // where run() expects it. "key home --hold 500" matches no branch there and ends in
        // usage().
        if (args.size() >= 2 && args[0] == "--hold") {
            hold_ms = number(args[1].c_str());
            if (hold_ms < 0)
                throw BadArguments();
            args.erase(args.begin(), args.begin() + 2);
        }
        return run(args, hold_ms);
    } catch (const BadArguments&) {
        return usage();
    }
}
