/*
 * Puts fonts into a device root for the tests, either copied from the host or built by a Python
 * script. The script sends the finished font to its standard output, which built_face() returns as
 * bytes to be written into a root. The pixel type helpers at the end work on the font engine
 * itself, under its lock.
 */
#include "tests/support/font_fixtures.h"

#include <fstream>
#include <sstream>

#include "tests/support/run_tool.h"

const char* const kMicroHeiFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const char* const kZenHeiFile = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
const char* const kDejaVuSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string install_test_font(const DeviceRoot& root, const char* host_file, const std::string& name)
{
    std::string device_path = "/nand1/" + name;
    root.install(device_path, host_file);
    return device_path;
}

std::string read_host_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, without an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

namespace {

// The kind arrives as argv[1]. "boxes" builds its face and exits early; the other kinds share the
// code after it, where any kind but "eight_em" gets glyphs of 500 units, half the EM. In "boxes"
// the leading 0x4E00 only pairs with .notdef to give it a full EM's advance. Each box ends 50
// units short of its advance, which leaves a gap between neighbours, and the space keeps its
// advance of 500 though it draws nothing.
const char* const kBuilder = R"PY(
import io, sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

kind = sys.argv[1]
em = 1000
fb = FontBuilder(em, isTTF=True)
if kind == "boxes":
    # Printable ASCII as boxes half an EM wide (a space has none), others an EM.
    codes = list(range(0x20, 0x7F)) + [0x3042, 0x4E2D]
    names = [".notdef"] + ["u%04X" % c for c in codes]
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({c: "u%04X" % c for c in codes})
    glyphs, metrics = {}, {}
    for c, name in zip([0x4E00] + codes, names):
        advance = em // 2 if c < 0x80 else em
        pen = TTGlyphPen(None)
        if c != 0x20:
            pen.moveTo((0, -100)); pen.lineTo((0, 700)); pen.lineTo((advance - 50, 700)); pen.lineTo((advance - 50, -100)); pen.closePath()
        glyphs[name] = pen.glyph()
        metrics[name] = (advance, 0)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Boxes", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    out = io.BytesIO()
    fb.save(out)
    sys.stdout.buffer.write(out.getvalue())
    sys.exit(0)
fb.setupGlyphOrder([".notdef", "A"])
if kind == "mac_roman_only":
    from fontTools.ttLib.tables._c_m_a_p import cmap_format_0, table__c_m_a_p
    fb.setupCharacterMap({0x41: "A"})
    sub = cmap_format_0(0)
    sub.platformID, sub.platEncID, sub.language = 1, 0, 0
    sub.cmap = {0x41: "A"}
    fb.font["cmap"].tables = [sub]
else:
    fb.setupCharacterMap({0x41: "A"})
size = 8 * em if kind == "eight_em" else em // 2
glyphs = {}
for name in [".notdef", "A"]:
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0)); pen.lineTo((0, size)); pen.lineTo((size, size)); pen.lineTo((size, 0)); pen.closePath()
    glyphs[name] = pen.glyph()
fb.setupGlyf(glyphs)
fb.setupHorizontalMetrics({n: (size, 0) for n in glyphs})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Odd " + kind, "styleName": "Regular"})
fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
fb.setupPost()
if kind == "mac_roman_only":
    # Format 3 carries no glyph names, so FreeType cannot make a Unicode map from them.
    fb.font["post"].formatType = 3.0
out = io.BytesIO()
fb.save(out)
sys.stdout.buffer.write(out.getvalue())
)PY";

}  // namespace

std::string built_face(const std::string& kind)
{
    ToolResult r = run_tool({"/usr/bin/python3", "-c", kBuilder, kind});
    // The failure is non-fatal: the test goes on with whatever the script had printed, and
    // python's own message is in the report.
    if (r.status != 0)
        ADD_FAILURE() << "fontTools could not build the face: " << r.err;
    return r.out;
}

void install_system_font(const DeviceRoot& root, const char* host_file)
{
    root.install("/nand1/Tarsa_Gothic_0707.ttf", host_file);
}

void install_box_system_font(const DeviceRoot& root)
{
    // Built on the first call and kept for the rest of the process, so python runs once however
    // many roots ask for this font.
    static const std::string face = built_face("boxes");
    root.write("/nand1/Tarsa_Gothic_0707.ttf", face);
}

int font_target_pixel_type()
{
    FontLockHeld held;
    // The value is read before `held` is destroyed, so the read is still under the lock.
    return Font_GetVideoTarget()->pixel_type;
}

void set_font_target_pixel_type(int pixel_type)
{
    FontLockHeld held;
    Font_setTempPixelType(pixel_type);
}
