/*
 * Sits between the engine and the scenario: each watched hook writes its entry name and argument
 * text to a shared list, then passes the call on unchanged. Tests read that list by entry name.
 * The list is shared under one lock, and watch_engine_answers() must have run before anything is
 * noted.
 */
#include "tests/support/engine_answers.h"

#include "playback/engine/audio_dec_process.h"
#include "system/scenario/scn_hooks.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex answers_lock;
// Each call's entry and argument text, in the order of the calls; guarded
// by answers_lock.
std::vector<std::pair<std::string, std::string>> answers;
// The scenario's record, whose functions the noting entries call on.
audio_dec_process_hooks scenario{};

void note(const char* entry, std::string arguments)
{
    // The guard ends with note(), so the lock is no longer held when the scenario's own function
    // runs.
    std::lock_guard<std::mutex> guard(answers_lock);
    answers.emplace_back(entry, std::move(arguments));
}

std::string args(int a) { return std::to_string(a); }
std::string args(int a, int b) { return std::to_string(a) + ", " + std::to_string(b); }

}  // namespace

void watch_engine_answers()
{
    // Stored at file level because the lambdas below capture nothing and reach the scenario's
    // functions through it. It must be filled before the hooks are registered. Entries not
    // replaced in the copy stay the scenario's own.
    scenario = SCN_HOOKS_engine();
    audio_dec_process_hooks hooks = scenario;
    hooks.SCN_MUSIC_seek_callback = [](int failed) {
        note("SCN_MUSIC_seek_callback", args(failed));
        scenario.SCN_MUSIC_seek_callback(failed);
    };
    hooks.SCN_MUSIC_abmode_clear_callback = [](int failed) {
        note("SCN_MUSIC_abmode_clear_callback", args(failed));
        scenario.SCN_MUSIC_abmode_clear_callback(failed);
    };
    hooks.SCN_MUSIC_abmode_set_start_callback = [](int failed, int start_ms) {
        note("SCN_MUSIC_abmode_set_start_callback", args(failed, start_ms));
        scenario.SCN_MUSIC_abmode_set_start_callback(failed, start_ms);
    };
    hooks.SCN_MUSIC_abmode_set_end_callback = [](int failed, int end_ms) {
        note("SCN_MUSIC_abmode_set_end_callback", args(failed, end_ms));
        scenario.SCN_MUSIC_abmode_set_end_callback(failed, end_ms);
    };
    hooks.SCN_MUSIC_eof_callback = [] {
        note("SCN_MUSIC_eof_callback", "");
        scenario.SCN_MUSIC_eof_callback();
    };
    hooks.SCN_LYRICS_start = [](const char* path, int media_type) {
        // A std::string cannot be built from a null pointer, so null is noted as "(null)"; the
        // scenario still receives the null itself.
        note("SCN_LYRICS_start", std::string(path != nullptr ? path : "(null)") + ", " + std::to_string(media_type));
        return scenario.SCN_LYRICS_start(path, media_type);
    };
    audio_dec_process_set_hooks(hooks);
}

std::vector<std::string> engine_answers(const std::string& entry)
{
    std::vector<std::string> found;
    std::lock_guard<std::mutex> guard(answers_lock);
    for (const auto& a : answers)
        if (a.first == entry)
            found.push_back(a.second);
    return found;
}

bool engine_answered(const std::string& entry, const std::string& arguments)
{
    // Compares the whole text, so "803, -1" needs exactly that comma and space.
    std::vector<std::string> calls = engine_answers(entry);
    return std::find(calls.begin(), calls.end(), arguments) != calls.end();
}

void clear_engine_answers()
{
    // Forgets the calls noted so far; the hooks stay registered and go on noting.
    std::lock_guard<std::mutex> guard(answers_lock);
    answers.clear();
}
