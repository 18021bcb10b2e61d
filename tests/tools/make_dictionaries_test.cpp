// The dictionary images the player ships (keypad/dict/) regenerate byte for
// byte: scripts/make-dictionaries.sh runs the generators into a fresh folder,
// one image at a time. An image whose source packages are missing or at
// another version than its manifest names is skipped, saying which.
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Source {
    std::string package, version;
};

struct ManifestImage {
    std::string file;
    std::string sha256;
    std::string stanza;  // the image's lines as the manifest has them
    std::vector<Source> sources;
};

void PrintTo(const ManifestImage& image, std::ostream* os)
{
    *os << image.file;
}

std::string dict_dir()
{
    return std::string(KQ_SOURCE_DIR) + "/keypad/dict";
}

// The manifest's stanzas: blank-line separated, each beginning "Image: ".
std::vector<ManifestImage> manifest_images(const std::string& text)
{
    std::vector<ManifestImage> images;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto field = [&](const char* name) -> const char* {
            size_t n = std::strlen(name);
            return line.compare(0, n, name) == 0 ? line.c_str() + n : nullptr;
        };
        if (const char* v = field("Image: ")) {
            images.push_back({v, "", "", {}});
        } else if (images.empty() || line.empty()) {
            continue;
        } else if (const char* v = field("SHA256: ")) {
            images.back().sha256 = v;
        } else if (const char* v = field("Source: ")) {
            std::istringstream words(v);
            Source s;
            words >> s.package >> s.version;
            images.back().sources.push_back(s);
        }
        if (!images.empty() && !line.empty())
            images.back().stanza += line + "\n";
    }
    return images;
}

std::vector<ManifestImage> shipped_images()
{
    return manifest_images(read_file(dict_dir() + "/MANIFEST"));
}

std::string sha256_of(const std::string& path)
{
    ToolResult r = run_tool({"sha256sum", path});
    return r.status == 0 ? r.out.substr(0, r.out.find(' ')) : "";
}

std::string installed_version(const std::string& package)
{
    ToolResult r = run_tool({"dpkg-query", "-W", "-f=${Version}", package});
    return r.status == 0 ? r.out : "";
}

// The generators' folder: the optimised tree's when the run names one. The
// images come out the same from either tree, at a tenth of the time; the
// sanitizers still see make-chinese-ldb and kj-write on real data in the
// engines' image fixtures and dictionary tests.
std::string generators_dir()
{
    std::string program = media_program("tools/make-chinese-ldb");
    return program.substr(0, program.rfind('/'));
}

// A fresh folder, removed however the test ends.
struct TempDir {
    TempDir()
    {
        char name[] = "/tmp/kq-dict-XXXXXX";
        if (mkdtemp(name) != nullptr)
            path = name;
    }
    ~TempDir()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string path;
};

class DictionaryImage : public ::testing::TestWithParam<ManifestImage> {};

TEST_P(DictionaryImage, RegeneratesByteForByte)
{
    const ManifestImage& image = GetParam();
    for (const Source& s : image.sources) {
        std::string have = installed_version(s.package);
        if (have != s.version)
            GTEST_SKIP() << image.file << " needs " << s.package << " " << s.version << " ("
                         << (have.empty() ? "not installed" : "installed: " + have) << ")";
    }
    std::string shipped = dict_dir() + "/" + image.file;
    EXPECT_EQ(sha256_of(shipped), image.sha256) << "the manifest names another " << image.file;

    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string& out = dir.path;
    ToolResult r = run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/scripts/make-dictionaries.sh", "--tools",
                             generators_dir(), "--output", out, image.file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(out + "/" + image.file) == read_file(shipped)) << image.file << " differs";
    std::vector<ManifestImage> again = manifest_images(read_file(out + "/MANIFEST"));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].stanza, image.stanza);
    for (const Source& s : image.sources) {
        std::string copyright = "/" + s.package + ".copyright";
        EXPECT_EQ(read_file(out + copyright), read_file(dict_dir() + copyright)) << s.package;
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, DictionaryImage, ::testing::ValuesIn(shipped_images()),
                         [](const ::testing::TestParamInfo<ManifestImage>& info) {
                             std::string n = info.param.file;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

}  // namespace
