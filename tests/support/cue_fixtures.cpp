/*
 * Makes a WAV image of three successive tones with sox, and the cue sheet and track frequencies
 * that describe it.
 */
#include "tests/support/cue_fixtures.h"

#include "tests/support/run_tool.h"

#include <cstdio>
#include <tuple>

bool make_three_tone_image(const std::string& host_wav)
{
    if (!tool_exists("sox"))
        return false;
    const std::string parts[] = {host_wav + ".1.wav", host_wav + ".2.wav", host_wav + ".3.wav"};
    const std::tuple<const char*, const char*> tones[] = {{"3", "440"}, {"2.5", "880"}, {"2", "1320"}};
    for (int i = 0; i < 3; i++)
        if (run_tool({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", parts[i], "synth", std::get<0>(tones[i]),
                      "sine", std::get<1>(tones[i])})
                .status != 0)
            return false;
    // 7.5 s are 330750 samples; 294 more give 331044, which is 563 whole sectors of 588.
    bool made = run_tool({"sox", parts[0], parts[1], parts[2], host_wav, "pad", "0", "294s"}).status == 0;
    for (const std::string& part : parts)
        std::remove(part.c_str());
    return made;
}

std::string three_tone_sheet(const std::string& file_name)
{
    // Sheet times count 75 frames a second: 00:05:37 is frame 412, sample 242256, 294 samples
    // before the third tone starts at 5.5 s.
    return "FILE \"" + file_name +
           "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:02:50\n"
           "    INDEX 01 00:03:00\n  TRACK 03 AUDIO\n    INDEX 01 00:05:37\n";
}

double three_tone_hz(int track) { return 440.0 * (track + 1); }
