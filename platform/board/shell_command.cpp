// Host stand-in of the board's shell: never starts a shell. It records each
// command and emulates its effect on the files under KQ_ROOT: the suspend
// returns at once with the power-state file reading awake, "echo V > F"
// writes the file, the gadget scripts and insmod/rmmod keep a record of loaded
// modules that "lsmod | grep -q" answers from, and "poweroff" is only noted.
#include "platform/board/shell_command.h"

#include "platform/board/shell_command_control.h"
#include "system/base/device_path.h"
#include "system/base/lock_holder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ShellState {
    kq_mutex lock;  // guards history and modules: a command runs whole under it
    std::vector<std::string> history;
    std::set<std::string> modules;
};

// Never destroyed: threads may run commands while the process exits.
ShellState& state()
{
    static ShellState* s = new ShellState;
    return *s;
}

std::string trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

bool starts_with(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::string unquote(std::string text)
{
    text = trim(text);
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return text;
}

void make_parents(const std::string& host_path)
{
    for (size_t pos = host_path.find('/', 1); pos != std::string::npos; pos = host_path.find('/', pos + 1))
        ::mkdir(host_path.substr(0, pos).c_str(), 0755);
}

int write_file(const std::string& device_path, const std::string& bytes, bool create_parents)
{
    std::string host = kq_device_path(device_path);
    if (create_parents)
        make_parents(host);
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd == -1)
        return 1;
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    return n == static_cast<ssize_t>(bytes.size()) ? 0 : 1;
}

// The board wakes from "mem" and the state file reads "on" again.
int emulate_suspend()
{
    std::string host = kq_device_path("/sys/power/state");
    char first = 0;
    int fd = ::open(host.c_str(), O_RDONLY);
    if (fd != -1) {
        if (::read(fd, &first, 1) != 1)
            first = 0;
        ::close(fd);
    }
    if (first == 'o')
        return 0;
    return write_file("/sys/power/state", "on\n", true);
}

std::string module_of(const std::string& argument)
{
    std::string name = trim(argument);
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ko") == 0)
        name.resize(name.size() - 3);
    return name;
}

// The USB controller stack that the mass-storage gadget script loads.
const char* const mass_storage_modules[] = {"udc_core", "dwc_usb3", "dwc3-soc", "g_mass_storage"};

int run_locked(ShellState& s, const std::string& command)
{
    KQ_ASSERT_HELD(s.lock);
    if (command == "poweroff")
        return 0;
    if (starts_with(command, "echo ")) {
        size_t redirect = command.find(" > ");
        if (redirect == std::string::npos)
            return 0;
        std::string value = command.substr(5, redirect - 5);
        std::string path = trim(command.substr(redirect + 3));
        if (path == "/sys/power/state" && trim(value) == "mem")
            return emulate_suspend();
        return write_file(path, value + "\n", false);
    }
    if (starts_with(command, "cat ")) {
        std::string host = kq_device_path(trim(command.substr(4)));
        return ::access(host.c_str(), R_OK) == 0 ? 0 : 1;
    }
    if (starts_with(command, "lsmod | grep -q ")) {
        std::string name = unquote(command.substr(16));
        return s.modules.count(name) != 0 ? 0 : 1;
    }
    if (starts_with(command, "rmmod "))
        return s.modules.erase(module_of(command.substr(6))) != 0 ? 0 : 1;
    if (starts_with(command, "insmod ")) {
        s.modules.insert(module_of(command.substr(7)));
        return 0;
    }
    if (starts_with(command, "modprobe ")) {
        s.modules.insert(module_of(command.substr(9)));
        return 0;
    }
    if (command == "afsg ko on") {
        for (const char* m : mass_storage_modules)
            s.modules.insert(m);
        return 0;
    }
    if (command == "afsg ko off") {
        s.modules.erase("g_mass_storage");
        return 0;
    }
    if (command == "afsg mo on" || command == "afsg mo off")
        return 0;
    if (command == "uafsg on") {
        s.modules.insert("g_audio");
        return 0;
    }
    if (command == "uafsg off") {
        s.modules.erase("g_audio");
        return 0;
    }
    if (starts_with(command, "format "))
        return 0;
    return 127;  // not a command of the board image
}

}  // namespace

int kq_board_shell(const char* command)
{
    if (command == nullptr)
        return -1;
    ShellState& s = state();
    std::lock_guard<kq_mutex> guard(s.lock);
    s.history.emplace_back(command);
    int status = run_locked(s, trim(command));
    // KQ_BOARD_TRACE set: each command is also printed, for tests that follow
    // a running player.
    if (std::getenv("KQ_BOARD_TRACE") != nullptr) {
        std::printf("[board] %s (%d)\n", command, status);
        std::fflush(stdout);
    }
    return status;
}

std::vector<std::string> kq_board_shell_history()
{
    ShellState& s = state();
    std::lock_guard<kq_mutex> guard(s.lock);
    return s.history;
}

void kq_board_shell_clear()
{
    ShellState& s = state();
    std::lock_guard<kq_mutex> guard(s.lock);
    s.history.clear();
    s.modules.clear();
}

void kq_board_shell_set_module(const std::string& name, bool loaded)
{
    ShellState& s = state();
    std::lock_guard<kq_mutex> guard(s.lock);
    if (loaded)
        s.modules.insert(name);
    else
        s.modules.erase(name);
}

bool kq_board_shell_module_loaded(const std::string& name)
{
    ShellState& s = state();
    std::lock_guard<kq_mutex> guard(s.lock);
    return s.modules.count(name) != 0;
}
