// The settings commands' arguments as the movie sends them: the first byte
// picks a command of the system, display, timer, user-data and sound-effect
// tables, the rest is its argument strings, split at zero bytes, handed over
// through the registry with a movie running for the text results.
// "SetSysUSBConnection" is left out: types 0 and 1 hand the storage to the USB
// gadget (a 100 ms settle and the board's shell commands), which reads no
// argument beyond the type.
#include "fuzz/fuzz_support.h"
#include "platform/swf_engine/swf_engine.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tools/swf_write.h"
#include "ui_bridge/commands/fsc2_commands.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int HEAP_SIZE = 1 << 20;
constexpr size_t MAX_ARGS = 8;

std::vector<const char*> command_names()
{
    std::vector<const char*> names;
    auto add = [&](const fsc2_handler_entry* table, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (std::strcmp(table[i].name, "SetSysUSBConnection") != 0)
                names.push_back(table[i].name);
    };
    add(system_fsc2_handler, sizeof system_fsc2_handler / sizeof system_fsc2_handler[0]);
    add(display_fsc2_handler, sizeof display_fsc2_handler / sizeof display_fsc2_handler[0]);
    add(timer_fsc2_handler, sizeof timer_fsc2_handler / sizeof timer_fsc2_handler[0]);
    add(userdata_fsc2_handler, sizeof userdata_fsc2_handler / sizeof userdata_fsc2_handler[0]);
    add(vexaura_fsc2_handler, sizeof vexaura_fsc2_handler / sizeof vexaura_fsc2_handler[0]);
    return names;
}

const std::vector<const char*>& names()
{
    static const std::vector<const char*> all = command_names();
    return all;
}

void set_up_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    std::signal(SIGALRM, SIG_IGN);
    fuzz_write("/proc/kq_partitions", std::string("/nand2 4096 3900000 1000000 0x4d44\n/sd 4096 7812500 2000000 0x4d44\n"));
    setting_Initialize();
    Init_FSC2_Handlers();
    Initialize_Flash_Player();
    g_devInfo.ui_buffer = static_cast<uint16_t*>(std::calloc(480 * 800, sizeof(uint16_t)));
    g_devInfo.heap = std::malloc(HEAP_SIZE);
    static const std::string movie = swf_write_movie("", swf_write_options{});
    void* handle = s3wi_createFromMemory(&g_devInfo, reinterpret_cast<const unsigned char*>(movie.data()),
                                         static_cast<int>(movie.size()), g_devInfo.heap, HEAP_SIZE);
    g_devInfo.handle.store(handle);
    if (handle != nullptr) {
        s3wi_initialize(handle, "", "");
        s3wi_play(handle, 0, 0, 480, 800);
    }
    set_state_flash_engine(0);
}

std::string seed(size_t command, const std::vector<std::string>& args)
{
    std::string bytes(1, static_cast<char>(command));
    for (size_t i = 0; i < args.size(); ++i)
        bytes += (i > 0 ? std::string(1, '\0') : std::string()) + args[i];
    return bytes;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    set_up_once();
    if (size == 0)
        return;
    const char* name = names()[data[0] % names().size()];
    std::vector<std::string> args;
    if (size > 1) {
        std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
        for (size_t at = 0; args.size() < MAX_ARGS;) {
            size_t end = rest.find('\0', at);
            args.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    volatile int result = Flash_FSC2_Handler(name, static_cast<int>(args.size()), argv.data());
    (void)result;
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // Each command with the arguments the movie sends it, and one call without.
    std::vector<FuzzSeed> seeds;
    const std::vector<std::vector<std::string>> typical = {
        {"1", "var"}, {"2024", "2", "10", "8", "0", "30"}, {"3", "caf\xc3\xa9"}, {"9", "24"}};
    for (size_t i = 0; i < names().size(); ++i) {
        seeds.push_back({std::string(names()[i]) + "_none", seed(i, {})});
        for (size_t t = 0; t < typical.size(); ++t)
            seeds.push_back({std::string(names()[i]) + "_" + std::to_string(t), seed(i, typical[t])});
    }
    return seeds;
}
