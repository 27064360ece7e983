#pragma once
// The profile photo: a picture file (JPEG or BMP) drawn stretched onto 36 x 36 pixels and stored
// as a JPEG of quality 60.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

inline constexpr int kPhotoSide = 36;
inline constexpr int kPhotoQuality = 60;

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
};

std::optional<RgbImage> DecodeJpeg(std::span<const std::uint8_t> bytes);
// The width and height a JPEG's header declares, when it reads and stays within the pixels the
// decoder accepts; none otherwise. Nothing is decompressed.
std::optional<std::pair<int, int>> JpegSize(std::span<const std::uint8_t> bytes);
// Uncompressed Windows bitmaps: 1, 4, 8, 24 and 32 bits a pixel, bottom-up or top-down.
std::optional<RgbImage> DecodeBmp(std::span<const std::uint8_t> bytes);
// Each target pixel is the average of the source pixels it covers.
RgbImage Stretch(const RgbImage& image, int width, int height);
std::vector<std::uint8_t> EncodeJpeg(const RgbImage& image, int quality);

struct PhotoResult {
    enum class Status { Ok, Ignored, Unreadable };
    Status status = Status::Ignored;
    std::vector<std::uint8_t> jpeg;  // Ok: the 36 x 36 photo
    std::string error;               // Unreadable: what went wrong
};

// A name containing ".jpg" (any case) is read as JPEG, else one containing ".bmp" as a bitmap;
// any other name is ignored.
PhotoResult MakeProfilePhoto(const std::filesystem::path& file);

}  // namespace orvane
