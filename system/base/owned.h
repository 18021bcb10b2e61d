// Deleters that let std::unique_ptr own what C hands out: memory from malloc
// and stdio streams. unique_ptr never passes them a null pointer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// A stream closed when its owner goes.
using unique_file = std::unique_ptr<FILE, FileCloser>;
