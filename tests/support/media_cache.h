// Test media made by real encoders (sox, flac, lame, ffmpeg, ...), cached in the
// build tree: every test runs in a process of its own, and each file is made once.
#pragma once

#include <functional>
#include <string>

// Host path of the cached file `name` (a plain file name such as "tone-44k.flac").
// When it is missing, make(path) is called to write it at a temporary path, which
// then takes its place. Returns "" when make fails.
std::string cached_media(const std::string& name, const std::function<bool(const std::string& path)>& make);
