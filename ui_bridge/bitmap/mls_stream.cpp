/*
 * Turns one picture's bytes into a list of pieces that read in order as a standard JPEG, writing
 * only the segments it has to make up or change. mls_rewrite resets the record and hands it to a
 * rewriter, whose run walks the stream marker by marker. Segments passed on as they are, and the
 * entropy-coded data, become pieces pointing into the stream; the others are built in the record's
 * `written` buffer through room and commit. An MLS header or a one-scan sequential frame ends the
 * walk early with a written EOI. Stream and record must both stay in place while the pieces are
 * read.
 */
#include "ui_bridge/bitmap/mls_stream.h"

#include <cstring>

namespace {

constexpr uint8_t M_SOF0 = 0xC0, M_SOF1 = 0xC1, M_SOF2 = 0xC2, M_DHT = 0xC4;
constexpr uint8_t M_RST0 = 0xD0, M_RST7 = 0xD7, M_SOI = 0xD8, M_EOI = 0xD9, M_SOS = 0xDA, M_DQT = 0xDB;
constexpr uint8_t M_APP1 = 0xE1, M_TEM = 0x01;
// An MLS header's data: "MLS", quality, height, width, three (sampling, tables) pairs.
constexpr uint32_t MLS_HEADER_BYTES = 14;

uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

struct rewriter {
    const uint8_t* data;
    size_t length;
    const MlsTables& tables;
    mls_stream& out;
    // Once set it stays set: run's loop stops and returns -1, so a piece list cut short is not
    // reported as success.
    bool failed = false;
    // The stream's last DHT segment defining each (class, number) slot, for
    // putting a stream's own tables back after a scan that used the typical ones.
    struct segment {
        // `end` stays 0 until a DHT segment defines the slot; restore_huffman takes 0 as "never
        // defined".
        size_t at = 0, end = 0;
    } dht[2][4];

    void piece(const uint8_t* p, size_t n)
    {
        // An empty range, such as a scan header with no data after it, uses up none of the bounded
        // list.
        if (n == 0)
            return;
        if (out.count >= MLS_MAX_PIECES) {
            failed = true;
            return;
        }
        out.piece[out.count++] = {p, static_cast<uint32_t>(n)};
    }
    void stream_piece(size_t from, size_t to) { piece(data + from, to - from); }

    // Room for n written bytes, or null (and the rewrite fails).
    uint8_t* room(size_t n)
    {
        // This only checks; the space is not taken until commit, so each block must be committed
        // before the next room call. n may be an upper bound, since commit counts the bytes really
        // written.
        if (out.written_used + n > sizeof out.written) {
            failed = true;
            return nullptr;
        }
        return out.written + out.written_used;
    }
    void commit(uint8_t* start, uint8_t* end)
    {
        out.written_used += static_cast<uint32_t>(end - start);
        piece(start, static_cast<size_t>(end - start));
    }

    void marker(uint8_t code)
    {
        if (uint8_t* p = room(2)) {
            p[0] = 0xFF;
            p[1] = code;
            commit(p, p + 2);
        }
    }

    // One DHT segment of the typical tables for the given slots.
    void typical_huffman(const bool use[2][2])
    {
        // The worst case, all four tables: 4 bytes of marker and length, 4 * 17 of slot bytes and
        // counts, 2 * 12 DC and 2 * 162 AC symbols, 420 bytes in all.
        uint8_t* p = room(2 + 2 + 4 * 17 + 2 * 12 + 2 * 162);
        if (p == nullptr)
            return;
        uint8_t* q = p + 4;
        const mls_derived_tbl* table[2][2] = {{tables.dc_table0, tables.dc_table1}, {tables.ac_table0, tables.ac_table1}};
        for (int cls = 0; cls < 2; ++cls) {
            for (int number = 0; number < 2; ++number) {
                if (!use[cls][number])
                    continue;
                const mls_derived_tbl* t = table[cls][number];
                *q++ = static_cast<uint8_t>(cls << 4 | number);
                int symbols = 0;
                for (int l = 1; l <= 16; ++l)
                    symbols += *q++ = t->bits[l];
                std::memcpy(q, t->huffval, static_cast<size_t>(symbols));
                q += symbols;
            }
        }
        // With no slot selected nothing is committed, so no empty DHT segment reaches the reader.
        if (q == p + 4)
            return;
        p[0] = 0xFF;
        p[1] = M_DHT;
        // The stored length counts its own two bytes but not the marker: for all four tables q - p
        // is 420, so 418 goes out as 0x01, 0xA2.
        p[2] = static_cast<uint8_t>((q - p - 2) >> 8);
        p[3] = static_cast<uint8_t>(q - p - 2);
        commit(p, q);
    }

    void quantisation()
    {
        uint8_t* p = room(4 + 2 * 65);
        if (p == nullptr)
            return;
        uint8_t* q = p;
        *q++ = 0xFF, *q++ = M_DQT, *q++ = 0, *q++ = 2 + 2 * 65;
        const uint16_t* table[2] = {tables.quant_table0, tables.quant_table1};
        for (int n = 0; n < 2; ++n) {
            *q++ = static_cast<uint8_t>(n);  // 8-bit entries: the quality rule keeps them within 1..255
            // The tables are held row by row while a DQT segment lists its entries in zigzag
            // order; natural_order maps position k to the row index, so k = 2 takes entry 8.
            for (int k = 0; k < 64; ++k)
                *q++ = static_cast<uint8_t>(table[n][tables.natural_order[k]]);
        }
        commit(p, q);
    }

    // Where the entropy-coded data starting at `from` ends: at the first
    // marker other than a stuffed byte or a restart marker, or at the end.
    size_t scan_end(size_t from) const
    {
        // For 12 FF 00 34 FF D9 the 0xFF at 1 is followed by a stuffed 0, so the search resumes at
        // 3 and returns 4. With fill bytes before the marker the first 0xFF of the run is
        // returned, and run skips the fill itself.
        size_t i = from;
        while (i < length) {
            const void* hit = std::memchr(data + i, 0xFF, length - i);
            if (hit == nullptr)
                return length;
            size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
            size_t j = ff + 1;
            while (j < length && data[j] == 0xFF)
                ++j;
            if (j >= length)
                return length;
            if (data[j] != 0 && !(data[j] >= M_RST0 && data[j] <= M_RST7))
                return ff;
            i = j + 1;
        }
        return length;
    }

    // The MLS header at `at` (its marker's 0xFF) stands for the tables, a
    // baseline frame and its one scan; the entropy data follows the segment.
    void mls_header(size_t at, size_t end, bool quality_defined)
    {
        // Skips marker and length: h[3] is the quality, h[4] and h[6] the height and width, and
        // the three component pairs start at h[8].
        const uint8_t* h = data + at + 4;
        uint32_t height = be16(h + 4), width = be16(h + 6);
        if (quality_defined)
            quantisation();
        const bool all[2][2] = {{true, true}, {true, true}};
        typical_huffman(all);
        // A frame header of 2 + 17 bytes (8 + 3 * 3) and a scan header of 2 + 12 (6 + 2 * 3),
        // taken as one block and one piece.
        uint8_t* p = room(19 + 14);
        if (p == nullptr)
            return;
        uint8_t* q = p;
        *q++ = 0xFF, *q++ = M_SOF0, *q++ = 0, *q++ = 17, *q++ = 8;
        *q++ = static_cast<uint8_t>(height >> 8), *q++ = static_cast<uint8_t>(height);
        *q++ = static_cast<uint8_t>(width >> 8), *q++ = static_cast<uint8_t>(width);
        *q++ = 3;
        for (int c = 0; c < 3; ++c) {
            *q++ = static_cast<uint8_t>(c + 1);
            *q++ = h[8 + 2 * c];
            *q++ = static_cast<uint8_t>((h[9 + 2 * c] >> 4) & 1);
        }
        *q++ = 0xFF, *q++ = M_SOS, *q++ = 0, *q++ = 12, *q++ = 3;
        for (int c = 0; c < 3; ++c) {
            // Bit 4 chose the quantisation table in the frame header above; bit 2 picks the DC and
            // bit 0 the AC table here. A byte of 0x15 gives quantisation table 1 and a scan table
            // byte of 0x11.
            uint8_t tables_byte = h[9 + 2 * c];
            *q++ = static_cast<uint8_t>(c + 1);
            *q++ = static_cast<uint8_t>(((tables_byte >> 2) & 1) << 4 | (tables_byte & 1));
        }
        *q++ = 0, *q++ = 63, *q++ = 0;
        commit(p, q);
        // This frame never passes run's own frame and scan branches, so what they would record is
        // set here.
        out.frame_components = 3;
        for (int c = 0; c < 3; ++c) {
            out.frame_ids[c] = static_cast<uint8_t>(c + 1);
            out.scanned[c + 1] = true;
        }
        stream_piece(end, scan_end(end));
        marker(M_EOI);
    }

    void note_huffman_segment(size_t at, size_t end)
    {
        // One segment may define several tables, each a slot byte, 16 counts and the symbols. Each
        // slot found is pointed at the whole segment, and a later segment overwrites an earlier
        // one. A table whose counts are cut off ends the loop.
        size_t i = at + 4;
        while (i + 17 <= end) {
            int cls = data[i] >> 4, number = data[i] & 0x0F;
            size_t symbols = 0;
            for (int l = 1; l <= 16; ++l)
                symbols += data[i + l];
            if (cls < 2 && number < 4)
                dht[cls][number] = {at, end};
            i += 17 + symbols;
        }
    }

    // The stream's own tables of the slots again, each segment once, in stream order.
    void restore_huffman(const bool use[2][2])
    {
        // Four are enough: `use` covers two classes of two numbers.
        segment order[4];
        int n = 0;
        for (int cls = 0; cls < 2; ++cls)
            for (int number = 0; number < 2; ++number) {
                const segment& s = dht[cls][number];
                if (!use[cls][number] || s.end == 0)
                    continue;
                bool seen = false;
                for (int k = 0; k < n; ++k)
                    seen = seen || order[k].at == s.at;
                if (!seen)
                    order[n++] = s;
            }
        // A segment may also hold an older definition of another wanted slot, so the later segment
        // must be read last for its tables to win.
        for (int a = 1; a < n; ++a)
            for (int b = a; b > 0 && order[b].at < order[b - 1].at; --b)
                std::swap(order[b], order[b - 1]);
        for (int k = 0; k < n; ++k)
            stream_piece(order[k].at, order[k].end);
    }

    int run(bool quality_defined);
};

int rewriter::run(bool quality_defined)
{
    // APP1 is accepted as the first marker because an MLS picture may start right at its header,
    // with no SOI before it.
    if (length < 2 || data[0] != 0xFF || (data[1] != M_SOI && data[1] != M_EOI && data[1] != M_APP1))
        return -1;
    // The output gets exactly one SOI, written here; those in the stream are dropped below.
    marker(M_SOI);
    bool sequential = false;  // a Huffman-coded sequential frame
    bool seen_scan = false;
    size_t pos = 0;
    while (pos < length && !failed) {
        if (data[pos] != 0xFF) {
            // Bytes between segments: libjpeg skips them with a warning.
            const void* hit = std::memchr(data + pos, 0xFF, length - pos);
            size_t next = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - data) : length;
            stream_piece(pos, next);
            pos = next;
            continue;
        }
        // Any number of 0xFF fill bytes may precede a marker code; only the last is kept in the
        // piece.
        size_t m = pos + 1;
        while (m < length && data[m] == 0xFF)
            ++m;
        if (m >= length) {
            stream_piece(pos, length);
            break;
        }
        uint8_t code = data[m];
        size_t at = m - 1;  // the segment with one 0xFF in front of its code
        // An EOI ahead of the first scan, as between a tables-only stream and the picture joined
        // to it, would end libjpeg's reading too soon, so it is dropped along with every SOI.
        if (code == M_SOI || (code == M_EOI && !seen_scan)) {
            pos = m + 1;
            continue;
        }
        if (code == M_EOI) {
            stream_piece(at, m + 1);
            break;
        }
        // These stand alone: no length follows, so reading one would skip over unrelated bytes.
        if (code == M_TEM || (code >= M_RST0 && code <= M_RST7) || code == 0) {
            stream_piece(at, m + 1);
            pos = m + 1;
            continue;
        }
        // Both length bytes must lie inside the stream; otherwise the remainder is passed on as it
        // is.
        if (m + 2 >= length) {
            stream_piece(at, length);
            break;
        }
        uint32_t segment_length = be16(data + m + 1);
        // The length counts itself but not the marker, so it is added from the byte after the
        // code. A length running past the stream is cut to what is there.
        size_t end = m + 1 + segment_length;
        if (end > length)
            end = length;
        // The second size test matters for a cut-off segment, where segment_length may promise
        // more bytes than `end` allows.
        if (code == M_APP1 && !seen_scan && segment_length >= 2 + MLS_HEADER_BYTES && end - at >= 4 + MLS_HEADER_BYTES &&
            std::memcmp(data + at + 4, "MLS", 3) == 0) {
            mls_header(at, end, quality_defined);
            break;
        }
        // All frame markers: 0xC4 (DHT), 0xC8 and 0xCC share the range but start no frame. Only
        // SOF0 and SOF1 count as sequential here.
        if (code == M_SOF0 || code == M_SOF1 || code == M_SOF2 || (code >= 0xC3 && code <= 0xCF && code != M_DHT && code != 0xC8 && code != 0xCC)) {
            sequential = code == M_SOF0 || code == M_SOF1;
            // The component count sits at offset 9 from the 0xFF and the three-byte component
            // entries start at 10. The full count is recorded, but only the first four
            // identifiers.
            if (at + 10 <= end) {
                int nf = data[at + 9];
                out.frame_components = nf;
                for (int c = 0; c < nf && c < 4 && at + 10 + 3 * c < end; ++c)
                    out.frame_ids[c] = data[at + 10 + 3 * c];
            }
        }
        if (code == M_DHT)
            note_huffman_segment(at, end);
        if (code != M_SOS) {
            stream_piece(at, end);
            pos = end;
            continue;
        }
        // A scan header: Ns, Ns (id, tables) pairs, Ss, Se, Ah/Al.
        size_t ns = at + 4 < end ? data[at + 4] : 0;
        // Index of Ss; Se follows at + 1. With three components that is at + 11.
        size_t spectral = at + 5 + 2 * ns;
        if (ns == 0 || spectral + 3 > end) {
            stream_piece(at, length);
            break;
        }
        bool first = !seen_scan;
        seen_scan = true;
        for (size_t c = 0; c < ns; ++c)
            out.scanned[data[at + 5 + 2 * c]] = true;
        // A sequential scan normally ends at coefficient 63, so an end of 0 marks a scan relying
        // on the typical tables. In a progressive frame 0 is an ordinary DC scan, hence the test
        // of `sequential`.
        bool implied = sequential && data[spectral + 1] == 0;
        bool use[2][2] = {{false, false}, {false, false}};
        if (implied) {
            for (size_t c = 0; c < ns; ++c) {
                // The typical tables exist for numbers 0 and 1 only; higher numbers are left to
                // the stream's own tables.
                int dc = data[at + 6 + 2 * c] >> 4, ac = data[at + 6 + 2 * c] & 0x0F;
                if (dc < 2)
                    use[0][dc] = true;
                if (ac < 2)
                    use[1][ac] = true;
            }
            typical_huffman(use);
            // The header is copied because the stream is read-only; the copy differs only in its
            // spectral end, set to 63 so that libjpeg reads full blocks.
            uint8_t* p = room(end - at);
            if (p == nullptr)
                break;
            std::memcpy(p, data + at, end - at);
            p[spectral + 1 - at] = 63;
            commit(p, p + (end - at));
        } else {
            stream_piece(at, end);
        }
        size_t data_end = scan_end(end);
        stream_piece(end, data_end);
        // A picture of one scan ends there: nothing after it can spoil it.
        if (first && sequential && ns == static_cast<size_t>(out.frame_components)) {
            marker(M_EOI);
            break;
        }
        // The typical tables replaced the stream's own in the reader, and a later scan may name
        // those again. They go back after the entropy data, since that scan still needs the
        // typical ones.
        if (implied)
            restore_huffman(use);
        pos = data_end;
    }
    return failed ? -1 : 0;
}

}  // namespace

int mls_rewrite(const uint8_t* data, size_t length, const MlsTables& tables, bool quality_defined, mls_stream& out)
{
    // Only the counts and the scan notes are reset; old bytes in `piece` and `written` stay but
    // lie beyond the counts.
    out.count = 0;
    out.written_used = 0;
    out.frame_components = 0;
    std::memset(out.frame_ids, 0, sizeof out.frame_ids);
    std::memset(out.scanned, 0, sizeof out.scanned);
    // A new rewriter for each call, so no DHT positions carry over from an earlier stream.
    rewriter r{data, length, tables, out, false, {}};
    return r.run(quality_defined);
}
