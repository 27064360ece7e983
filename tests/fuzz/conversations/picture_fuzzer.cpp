// Arbitrary bytes as a profile picture or a received picture (bitmap and JPEG readers, the JPEG
// header check): nothing is read past the input and a decoded picture has the pixels its size promises.
#include <cstdint>
#include <cstdlib>

#include "client/contacts/profile_photo.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A JPEG that decodes declared the size it has, within what the header check accepts.
    const auto declared = JpegSize({data, size});
    if (auto jpeg = DecodeJpeg({data, size}); jpeg && declared != std::pair{jpeg->width, jpeg->height}) std::abort();
    for (auto image : {DecodeBmp({data, size}), DecodeJpeg({data, size})}) {
        if (!image) continue;
        if (image->rgb.size() != static_cast<std::size_t>(image->width) * image->height * 3) std::abort();
        auto small = Stretch(*image, kPhotoSide, kPhotoSide);
        if (small.rgb.size() != kPhotoSide * kPhotoSide * 3) std::abort();
    }
    return 0;
}
