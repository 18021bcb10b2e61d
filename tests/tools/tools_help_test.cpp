// The host tools as a new user meets them: --help and -h answer with the
// usage on standard output and exit 0; the tags tool explains its result
// values and refuses a character set iconv does not know.
#include "tests/support/device_root.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

namespace {

// The fixture adds no members of its own; it gives these cases the device root of DeviceRootTest,
// which the charset case uses to place a file under /nand2.
class ToolsHelp : public DeviceRootTest {};

TEST_F(ToolsHelp, help_options_print_the_usage_and_exit_0)
{
    struct Case {
        const char* program;
        const char* usage;  // the first line begins with it
    } cases[] = {
        {"tools/tags", "usage: tags "},
        {"tools/albumart", "usage: albumart "},
        {"tools/library", "usage: library "},
        {"tools/dsd-write", "Usage: dsd-write "},
        {"tools/sacd-image", "Usage: sacd-image "},
        {"tools/tak-encode", "Usage: tak-encode [options] "},
        {"tools/mkswf", "usage: mkswf "},
        {"tools/fb-png", "usage: fb-png "},
        {"tools/ape-encode", "usage: ape-encode "},
        {"tools/send-input", "usage: send-input "},
        {"tools/jpeg-to-mls", "usage: jpeg-to-mls "},
    };
    // Both spellings are tried on each of the eleven programs, 22 runs in all. EXPECT lets the
    // loop go on after a failure, so the messages carry program and option.
    for (const Case& c : cases)
        for (const char* option : {"--help", "-h"}) {
            ToolResult r = run_tool({built_program(c.program), option});
            EXPECT_EQ(r.status, 0) << c.program << " " << option << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.program << " " << option;
            // The position has to be 0, not merely found: anything printed ahead of the usage line
            // would move it and fail the case.
            EXPECT_EQ(r.out.find(c.usage), 0u) << c.program << " " << option << ": " << r.out.substr(0, 200);
            EXPECT_NE(r.out.find("--help"), std::string::npos) << c.program;
        }
}

TEST_F(ToolsHelp, the_device_root_script_answers_help_and_never_takes_an_option_for_its_folder)
{
    const std::string script = std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh";
    for (const char* option : {"--help", "-h"}) {
        ToolResult r = run_tool({"bash", script, option});
        EXPECT_EQ(r.status, 0) << option << ": " << r.err;
        EXPECT_EQ(r.out.find("Usage: make-device-root.sh DIR"), 0u) << r.out.substr(0, 200);
    }
    // Where the folder belongs, an option is refused before anything is removed.
    for (const char* dir : {"--bogus", "-rf"}) {
        // Status 2 with empty output tells this refusal from the help path above, which also takes
        // a word starting with a dash but exits 0.
        ToolResult r = run_tool({"bash", script, dir});
        EXPECT_EQ(r.status, 2) << dir;
        EXPECT_EQ(r.out, "") << dir;
        EXPECT_NE(r.err.find("make-device-root.sh: "), std::string::npos) << dir << ": " << r.err;
    }
}

TEST_F(ToolsHelp, tags_explains_its_results_and_refuses_an_unknown_charset)
{
    ToolResult help = run_tool({built_program("tools/tags"), "--help"});
    // The blanks are part of what is searched: a bare 1 or 0 would also be found inside -10 or -12
    // and prove nothing.
    for (const char* value : {"   1  ", "   0  ", "  -10  ", "  -12  ", "  -13  ", "Exit status"})
        EXPECT_NE(help.out.find(value), std::string::npos) << value;

    // One byte is no real MP3, so the CP932 run may still fail on the file itself. That is why the
    // last check asks just for a status other than 2, the one for a refused character set.
    root.write("/nand2/a.mp3", "x");
    ToolResult unknown = run_tool({built_program("tools/tags"), "--charset", "NO-SUCH-CHARSET", "/nand2/a.mp3"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err.substr(0, unknown.err.find('\n')), "tags: unknown character set NO-SUCH-CHARSET");
    ToolResult known = run_tool({built_program("tools/tags"), "--charset", "CP932", "/nand2/a.mp3"});
    EXPECT_NE(known.status, 2) << known.err;
}

}  // namespace
