// Test media made by real encoders (sox, flac, lame, ffmpeg, ...), cached in the
// build tree (or in KQ_TEST_MEDIA_DIR when set): every test runs in a process of
// its own, and each file is made once.
#pragma once

#include "tests/support/run_tool.h"

#include <functional>
#include <string>
#include <vector>

// Host path of the cached file `name` (a plain file name such as "tone-44k.flac").
// When it is missing, make(path) is called to write it at a temporary path, which
// then takes its place. Returns "" when make fails.
std::string cached_media(const std::string& name, const std::function<bool(const std::string& path)>& make);

// run_tool(argv) for a reference decoder or probe that reads cached media and
// writes only to its standard output and error: a cached file never changes
// once made, so what its peer prints of it is kept in the cache too, and each
// decode runs once per build tree however many tests compare with it. A run
// that reads a file outside the cache (an argument naming one) or fails is
// not kept.
ToolResult cached_tool_result(const std::vector<std::string>& argv);
