/*
 * Turns a JPEG or BMP file into the 36 x 36 profile photo. The whole file is read, decoded to
 * top-down RGB by libjpeg or by the bitmap parser here, box-averaged onto the photo size, and
 * encoded again by libjpeg into memory. Both decoders check the declared size against the pixel
 * limit before they size the pixel buffer. libjpeg errors do not return: they jump back to the
 * setjmp in the function that started the work, which destroys the codec state and reports
 * failure.
 */
#include "client/contacts/profile_photo.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace orvane {
namespace {

// Pictures larger than this are refused rather than decoded (a 36 x 36 photo is made from them).
constexpr std::int64_t kMaxPixels = 64LL * 1024 * 1024;
// The decoder's own working memory: the progressive coefficient buffers of the largest picture
// accepted (64 M pixels, three full-resolution components, 2 bytes a coefficient) fit.
constexpr long kMaxJpegMemory = 400L * 1024 * 1024;

// mgr comes first so that the error pointer libjpeg passes to jpegErrorExit can be cast back to
// the whole struct to reach `jump`.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Replaces libjpeg's default, which ends the process, with a jump back to the caller's setjmp; the
// library call in progress never returns.
void jpegErrorExit(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(err->jump, 1);
}

// Warnings and trace messages are dropped instead of printed.
void jpegSilence(j_common_ptr, int) {}

// The picture's size and, with `pixels`, its pixels; false when it is unreadable or larger than
// accepted.
bool decodeJpegInto(std::span<const std::uint8_t> bytes, RgbImage& out, bool pixels = true) {
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.emit_message = jpegSilence;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // The width and height are multiplied in 64 bits; 10000 x 7000 is 70,000,000 pixels, above the
    // 67,108,864 allowed, so it is refused.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        static_cast<std::int64_t>(info.image_width) * info.image_height > kMaxPixels) {
        // Refused before decompression starts: for a progressive picture the library would first
        // allocate and clear coefficient buffers for the whole declared size and read the input.
        jpeg_destroy_decompress(&info);
        return false;
    }
    // JpegSize stops here with the declared size and refuses a zero width or height.
    if (!pixels) {
        out.width = static_cast<int>(info.image_width);
        out.height = static_cast<int>(info.image_height);
        jpeg_destroy_decompress(&info);
        return out.width > 0 && out.height > 0;
    }
    // A few hundred bytes can still declare a picture that fits the limit; its progressive buffers
    // must not take more than the picture itself would.
    info.mem->max_memory_to_use = kMaxJpegMemory;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // Rows are copied 3 bytes a pixel, so any other component count after conversion is refused
    // before the buffer is sized.
    if (static_cast<std::int64_t>(info.output_width) * info.output_height > kMaxPixels ||
        info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    // Each call decodes one scanline straight into its row of out.rgb.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// jpeg_mem_dest lets libjpeg allocate `buffer` and set `size`; the caller frees the buffer,
// including after a failure that had already allocated it.
bool encodeJpegInto(const RgbImage& image, int quality, unsigned char*& buffer, unsigned long& size) {
    jpeg_compress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.emit_message = jpegSilence;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // jpeg_write_scanlines takes non-const rows but only reads them.
        auto* row = const_cast<JSAMPROW>(image.rgb.data() + static_cast<std::size_t>(info.next_scanline) * image.width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// The top byte is widened before shifting so that a value of 128 or more does not shift into an
// int's sign bit.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool lowerContains(std::string name, std::string_view what) {
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find(what) != std::string::npos;
}

}  // namespace

std::optional<std::pair<int, int>> JpegSize(std::span<const std::uint8_t> bytes) {
    RgbImage header;
    if (bytes.size() < 4 || !decodeJpegInto(bytes, header, false)) return std::nullopt;
    return std::pair{header.width, header.height};
}

std::optional<RgbImage> DecodeJpeg(std::span<const std::uint8_t> bytes) {
    RgbImage image;
    if (bytes.size() < 4 || !decodeJpegInto(bytes, image)) return std::nullopt;
    return image;
}

std::optional<RgbImage> DecodeBmp(std::span<const std::uint8_t> bytes) {
    // The 54 bytes are the 14-byte file header plus a 40-byte info header, the least that holds
    // every field read below.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
    const std::uint8_t* p = bytes.data();
    std::uint32_t dataOffset = le32(p + 10);
    std::uint32_t headerSize = le32(p + 14);
    if (headerSize < 40 || 14 + std::size_t{headerSize} > bytes.size()) return std::nullopt;
    auto width = static_cast<std::int32_t>(le32(p + 18));
    auto rawHeight = static_cast<std::int32_t>(le32(p + 22));
    std::uint16_t bits = le16(p + 28);
    std::uint32_t compression = le32(p + 30);
    std::uint32_t colours = le32(p + 46);
    // A negative height marks top-down rows; the negation is done in 64 bits so that the smallest
    // int32 also negates.
    bool topDown = rawHeight < 0;
    std::int64_t height = topDown ? -std::int64_t{rawHeight} : rawHeight;
    if (width <= 0 || height <= 0 || std::int64_t{width} * height > kMaxPixels) return std::nullopt;
    if (compression != 0 && !(compression == 3 && (bits == 32 || bits == 16))) return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;

    std::vector<std::array<std::uint8_t, 3>> palette;
    if (bits <= 8) {
        // The palette holds `colours` entries, or 2 to the power of bits when that is 0. Each
        // entry is blue, green, red and a spare byte, read from just after the info header.
        std::size_t count = colours ? colours : (1u << bits);
        if (count > 256) return std::nullopt;
        std::size_t at = 14 + headerSize;
        if (at + count * 4 > bytes.size()) return std::nullopt;
        for (std::size_t i = 0; i < count; ++i)
            palette.push_back({p[at + i * 4 + 2], p[at + i * 4 + 1], p[at + i * 4]});
    }
    // Rows are padded to 4 bytes: 10 pixels of 24 bits take 30 bytes and a stride of 32.
    std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    // Written as a subtraction so that dataOffset plus the pixel data cannot wrap before the
    // comparison.
    if (dataOffset > bytes.size() || stride * height > bytes.size() - dataOffset) return std::nullopt;

    RgbImage image;
    image.width = width;
    image.height = static_cast<int>(height);
    image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the picture's last row first.
        const std::uint8_t* row = p + dataOffset + stride * (topDown ? y : height - 1 - y);
        std::uint8_t* out = image.rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::int32_t x = 0; x < width; ++x, out += 3) {
            if (bits >= 24) {
                // 24- and 32-bit pixels are 3 or 4 bytes in blue, green, red order; any fourth
                // byte is ignored.
                const std::uint8_t* px = row + x * (bits / 8);
                out[0] = px[2];
                out[1] = px[1];
                out[2] = px[0];
                continue;
            }
            std::size_t bit = static_cast<std::size_t>(x) * bits;
            std::uint8_t byte = row[bit / 8];
            // Pixels under 8 bits are packed from the high bit: at 4 bits, x = 3 is the low half
            // of the second byte; at 1 bit, x = 0 is bit 7.
            unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            // An index past a short palette takes entry 0, which always exists because the count
            // is at least 1.
            if (index >= palette.size()) index = 0;
            std::memcpy(out, palette[index].data(), 3);
        }
    }
    return image;
}

// Each target pixel averages the source block from t * source / target to (t + 1) * source /
// target, at least one pixel wide, rounded to nearest. Shrinking 100 columns to 36, column 0
// averages columns 0 to 1 and column 1 averages columns 2 to 4; growing 10 to 36 repeats each
// source column. An empty source gives a white picture.
RgbImage Stretch(const RgbImage& image, int width, int height) {
    RgbImage out;
    out.width = width;
    out.height = height;
    out.rgb.assign(static_cast<std::size_t>(width) * height * 3, 255);
    if (image.width <= 0 || image.height <= 0) return out;
    for (int ty = 0; ty < height; ++ty) {
        int y0 = static_cast<int>(std::int64_t{ty} * image.height / height);
        int y1 = std::max(y0 + 1, static_cast<int>(std::int64_t{ty + 1} * image.height / height));
        for (int tx = 0; tx < width; ++tx) {
            int x0 = static_cast<int>(std::int64_t{tx} * image.width / width);
            int x1 = std::max(x0 + 1, static_cast<int>(std::int64_t{tx + 1} * image.width / width));
            std::uint64_t sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) sum[c] += image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3 + c];
            std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 3; ++c)
                out.rgb[(static_cast<std::size_t>(ty) * width + tx) * 3 + c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

std::vector<std::uint8_t> EncodeJpeg(const RgbImage& image, int quality) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> out;
    // A failed encoding gives an empty vector; libjpeg's buffer is freed either way.
    if (encodeJpegInto(image, quality, buffer, size) && buffer) out.assign(buffer, buffer + size);
    std::free(buffer);
    return out;
}

PhotoResult MakeProfilePhoto(const std::filesystem::path& file) {
    PhotoResult result;
    std::string name = file.filename().string();
    // The name only has to contain the extension: a.jpg.bmp is read as JPEG, and photo.jpeg, which
    // lacks .jpg, is ignored.
    bool jpeg = lowerContains(name, ".jpg");
    bool bmp = !jpeg && lowerContains(name, ".bmp");
    if (!jpeg && !bmp) return result;
    // From here on, every failure is Unreadable with an error text.
    result.status = PhotoResult::Status::Unreadable;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.error = "Cannot open file \"" + file.string() + "\"";
        return result;
    }
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto image = jpeg ? DecodeJpeg(bytes) : DecodeBmp(bytes);
    if (!image) {
        result.error = jpeg ? "JPEG error: not a readable JPEG picture" : "Bitmap image is not valid";
        return result;
    }
    // The picture is stretched without keeping its aspect ratio, then encoded at quality 60.
    result.jpeg = EncodeJpeg(Stretch(*image, kPhotoSide, kPhotoSide), kPhotoQuality);
    if (result.jpeg.empty()) {
        result.error = "JPEG error: the photo could not be encoded";
        return result;
    }
    result.status = PhotoResult::Status::Ok;
    return result;
}

}  // namespace orvane
