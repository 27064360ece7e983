/*
 * Encodes a QImage as a single-frame GIF. writeGif first cuts alpha at 128 into transparent or
 * opaque. It then builds a palette of the opaque colours ordered by frequency, adding a 5 x 5 x 5
 * grid when there are more than 255 colours, and maps every pixel to a palette index. It writes
 * the header, global colour table, graphic control extension and image descriptor byte by byte.
 * The index stream goes through lzwCompress, which packs variable-width codes least significant
 * bit first and cuts them into length-prefixed sub-blocks. The whole file is built in memory and
 * written in one call.
 */
#include "gif_writer.h"

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace assets {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as GIF stores its 16-bit fields; only the low 16 bits of value survive.
void put16(Bytes& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Variable-width LZW as GIF wants it: codes written least significant bit first, packed into
// sub-blocks of at most 255 bytes.
Bytes lzwCompress(const std::vector<std::uint8_t>& indexes, int minCodeSize) {
    // Clear and end take the two values just above the pixel indexes; e.g. minCodeSize 2 gives
    // clear 4, end 5 and first table code 6.
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    Bytes packed;
    std::uint32_t bitBuffer = 0;
    int bitCount = 0;
    int codeSize = minCodeSize + 1;
    // After each flush at most 7 bits are left, and a code has at most 12 bits, so 32 bits always
    // suffice.
    auto putCode = [&](int code) {
        bitBuffer |= static_cast<std::uint32_t>(code) << bitCount;
        bitCount += codeSize;
        while (bitCount >= 8) {
            packed.push_back(static_cast<std::uint8_t>(bitBuffer & 0xFF));
            bitBuffer >>= 8;
            bitCount -= 8;
        }
    };

    // The key puts a prefix code of at most 12 bits above an 8-bit index, so it fits in 20 bits.
    // Trace of indexes {0,0,0} with minCodeSize 2: clear, then 0 while adding 6 for "0 0", then 6
    // for the matched "0 0", then end.
    std::unordered_map<std::uint32_t, int> table;  // (prefix code << 8 | byte) -> code
    int nextCode = endCode + 1;
    putCode(clearCode);
    if (indexes.empty()) {
        putCode(endCode);
    } else {
        int prefix = indexes[0];
        // Longest match: the prefix grows while prefix plus next index is known; on a miss the
        // prefix is emitted, the new string gets a code and the index starts the next prefix.
        for (std::size_t i = 1; i < indexes.size(); ++i) {
            std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | indexes[i];
            auto found = table.find(key);
            if (found != table.end()) {
                prefix = found->second;
                continue;
            }
            putCode(prefix);
            // Codes stop at 12 bits, so 4095 is the last entry; when the table is full a clear
            // code resets the dictionary and width instead.
            if (nextCode < 4096) {
                table[key] = nextCode++;
                // The decoder widens one code later than the encoder adds the entry.
                if (nextCode > (1 << codeSize) && codeSize < 12) ++codeSize;
            } else {
                putCode(clearCode);
                table.clear();
                nextCode = endCode + 1;
                codeSize = minCodeSize + 1;
            }
            prefix = indexes[i];
        }
        // The pending prefix is never emitted inside the loop, so it goes out here before the end
        // code.
        putCode(prefix);
        putCode(endCode);
    }
    // Flushes the last partial byte; its unused high bits are zero.
    if (bitCount > 0) packed.push_back(static_cast<std::uint8_t>(bitBuffer & 0xFF));

    Bytes blocks;
    // Each sub-block is a length byte and up to 255 data bytes; e.g. 600 packed bytes become 255,
    // 255 and 90, and the zero pushed after the loop ends the data.
    for (std::size_t pos = 0; pos < packed.size(); pos += 255) {
        std::size_t n = std::min<std::size_t>(255, packed.size() - pos);
        blocks.push_back(static_cast<std::uint8_t>(n));
        blocks.insert(blocks.end(), packed.begin() + static_cast<long>(pos), packed.begin() + static_cast<long>(pos + n));
    }
    blocks.push_back(0);
    return blocks;
}

// Squared RGB distance without alpha; it only feeds comparisons, so no square root is needed.
int distance(QRgb a, QRgb b) {
    int dr = qRed(a) - qRed(b), dg = qGreen(a) - qGreen(b), db = qBlue(a) - qBlue(b);
    return dr * dr + dg * dg + db * db;
}

}  // namespace

bool writeGif(const QImage& source, const QString& path) {
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width(), height = image.height();

    // Only pixels with alpha 128 or more are counted, keyed with alpha forced to 255 so one RGB at
    // different alphas counts once.
    std::map<QRgb, int> counts;
    bool anyTransparent = false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            QRgb px = image.pixel(x, y);
            if (qAlpha(px) < 128)
                anyTransparent = true;
            else
                ++counts[px | 0xFF000000u];
        }

    std::vector<std::pair<int, QRgb>> byCount;
    for (auto& [colour, count] : counts) byCount.emplace_back(count, colour);
    // stable_sort keeps ties in the std::map's ascending QRgb order, so the palette is the same on
    // every run.
    std::stable_sort(byCount.begin(), byCount.end(), [](auto& a, auto& b) { return a.first > b.first; });

    std::vector<QRgb> palette;
    if (byCount.size() > 255) {
        // Too many colours: an even 5 x 5 x 5 grid bounds the error of any pixel, and the most
        // frequent colours fill the rest so that large areas stay exact.
        for (int r = 0; r < 5; ++r)
            for (int g = 0; g < 5; ++g)
                for (int b = 0; b < 5; ++b) palette.push_back(qRgb(r * 255 / 4, g * 255 / 4, b * 255 / 4));
        // The 125 grid colours leave 130 slots for the most frequent ones, 255 in all before the
        // transparent slot.
        byCount.resize(255 - palette.size());
    }
    for (auto& entry : byCount) palette.push_back(entry.second);
    const int transparentIndex = static_cast<int>(palette.size());
    palette.push_back(0xFFFFFFFFu);  // the transparent slot, white for viewers that ignore it
    // Smallest power of two holding the palette, at least 1; e.g. 4 colours plus the transparent
    // slot need 8 entries, so tableBits is 3 and three slots are padded with opaque black.
    int tableBits = 1;
    while ((1 << tableBits) < static_cast<int>(palette.size())) ++tableBits;
    palette.resize(static_cast<std::size_t>(1) << tableBits, 0xFF000000u);

    // Exact palette colours map straight to their index; any other colour is searched once and its
    // nearest index cached in the same map.
    std::unordered_map<QRgb, int> lookup;
    for (int i = 0; i < transparentIndex; ++i) lookup[palette[static_cast<std::size_t>(i)]] = i;
    std::vector<std::uint8_t> indexes;
    indexes.reserve(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            QRgb px = image.pixel(x, y);
            if (qAlpha(px) < 128) {
                indexes.push_back(static_cast<std::uint8_t>(transparentIndex));
                continue;
            }
            px |= 0xFF000000u;
            auto found = lookup.find(px);
            if (found == lookup.end()) {
                int best = 0;
                for (int i = 1; i < transparentIndex; ++i)
                    if (distance(px, palette[static_cast<std::size_t>(i)]) < distance(px, palette[static_cast<std::size_t>(best)])) best = i;
                found = lookup.emplace(px, best).first;
            }
            indexes.push_back(static_cast<std::uint8_t>(found->second));
        }

    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    put16(out, width);
    put16(out, height);
    // Table flag, colour resolution and size field, the last two as tableBits - 1 since GIF stores
    // 2^(n+1) entries; e.g. tableBits 3 gives 0xA2.
    out.push_back(static_cast<std::uint8_t>(0x80 | ((tableBits - 1) << 4) | (tableBits - 1)));
    out.push_back(static_cast<std::uint8_t>(transparentIndex));  // background colour index
    out.push_back(0);
    for (QRgb colour : palette) {
        out.push_back(static_cast<std::uint8_t>(qRed(colour)));
        out.push_back(static_cast<std::uint8_t>(qGreen(colour)));
        out.push_back(static_cast<std::uint8_t>(qBlue(colour)));
    }
    // Graphic control extension: the transparent index.
    out.insert(out.end(), {0x21, 0xF9, 0x04, static_cast<std::uint8_t>(anyTransparent ? 0x01 : 0x00), 0, 0,
                           static_cast<std::uint8_t>(transparentIndex), 0});
    // Image descriptor at 0,0 over the whole screen, with no local table and no interlace.
    out.push_back(0x2C);
    put16(out, 0);
    put16(out, 0);
    put16(out, width);
    put16(out, height);
    out.push_back(0);
    // GIF needs a minimum code size of at least 2, so a two-entry palette still starts with 3-bit
    // codes.
    const int minCodeSize = std::max(2, tableBits);
    out.push_back(static_cast<std::uint8_t>(minCodeSize));
    Bytes data = lzwCompress(indexes, minCodeSize);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0x3B);

    QFile file(path);
    // False when the file cannot be opened or fewer bytes are written than built.
    if (!file.open(QIODevice::WriteOnly)) return false;
    return file.write(reinterpret_cast<const char*>(out.data()), static_cast<qint64>(out.size())) ==
           static_cast<qint64>(out.size());
}

}  // namespace assets
