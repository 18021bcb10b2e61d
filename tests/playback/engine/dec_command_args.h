// Heap arguments of the decode-process commands, made as the scenario layer
// makes them (the thread frees them), and the track starts the output met.
#pragma once

#include "tests/playback/output/output_fixture.h"

#include "playback/engine/audio_dec_process.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A play or seek argument; path (play only) goes into a 2048-byte buffer.
inline audio_dec_play_request* play_request(const char* path, int kind, int position)
{
    auto* request = static_cast<audio_dec_play_request*>(std::calloc(1, sizeof(audio_dec_play_request)));
    request->position = position;
    request->kind = kind;
    if (path != nullptr) {
        request->path = static_cast<char*>(std::calloc(2048, 1));
        std::strcpy(request->path, path);
    }
    return request;
}

// A one-int argument (stop, pause, error).
inline int* int_argument(int value)
{
    int* record = static_cast<int*>(std::malloc(sizeof(int)));
    *record = value;
    return record;
}

// The "start ..." markers among those the output thread has met.
inline std::vector<std::string> starts_seen()
{
    std::vector<std::string> out;
    for (const std::string& m : markers_seen())
        if (m.rfind("start ", 0) == 0)
            out.push_back(m);
    return out;
}
