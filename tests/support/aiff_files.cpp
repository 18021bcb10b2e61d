#include "tests/support/aiff_files.h"

std::string be16(uint32_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

std::string iff_chunk(const std::string& id, const std::string& data)
{
    std::string out = id + be32(static_cast<uint32_t>(data.size())) + data;
    if (data.size() % 2 != 0)
        out.push_back('\0');
    return out;
}

std::string extended80(uint64_t rate)
{
    if (rate == 0)
        return std::string(10, '\0');
    int top = 63;
    while (((rate >> top) & 1) == 0)
        --top;
    uint64_t significand = rate << (63 - top);
    uint32_t exponent = 16383 + static_cast<uint32_t>(top);
    return be16(exponent) + be32(static_cast<uint32_t>(significand >> 32)) + be32(static_cast<uint32_t>(significand));
}

std::string make_aiff(const AiffSpec& s)
{
    uint32_t frames = s.frames;
    if (frames == 0 && s.channels > 0) {
        uint32_t bytes = s.bits == 0 ? 1 : (s.bits - 1) / 8 + 1;
        if (!s.compression.empty() && s.compression != "NONE" && s.compression != "twos" &&
            s.compression != "sowt" && s.compression != "lpcm")
            bytes = s.compression == "fl32" || s.compression == "FL32" ? 4 : 1;
        frames = static_cast<uint32_t>(s.sound.size() / (bytes * s.channels));
    }
    std::string comm = be16(s.channels) + be32(frames) + be16(s.bits) + s.rate;
    if (!s.compression.empty())
        comm += s.compression + std::string("\x04none", 5);
    std::string ssnd = iff_chunk("SSND", be32(s.offset) + be32(0) + std::string(s.offset, '\x5A') + s.sound);
    std::string body;
    for (const std::string& c : s.before)
        body += c;
    body += s.ssnd_first ? ssnd + iff_chunk("COMM", comm) : iff_chunk("COMM", comm) + ssnd;
    for (const std::string& c : s.after)
        body += c;
    std::string type = s.compression.empty() ? s.form_type : "AIFC";
    return "FORM" + be32(static_cast<uint32_t>(body.size() + 4)) + type + body;
}

std::string counting_aiff(uint32_t frames, uint32_t rate, uint32_t channels, uint32_t bits)
{
    AiffSpec s;
    s.channels = channels;
    s.bits = bits;
    s.rate = extended80(rate);
    uint32_t bytes = (bits - 1) / 8 + 1;
    s.sound.reserve(static_cast<size_t>(frames) * channels * bytes);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            uint32_t v = c % 2 == 0 ? i : 0u - i;
            for (uint32_t b = 0; b < bytes; ++b)
                s.sound.push_back(static_cast<char>(v >> (8 * (bytes - 1 - b))));
        }
    s.frames = frames;
    return make_aiff(s);
}
