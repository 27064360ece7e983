#pragma once
// Writes a QImage as a single-frame GIF89a: up to 255 colours plus one transparent index.
// Qt reads GIF but does not write it, and the program folder's faces and chat images are GIFs.

#include <QImage>
#include <QString>

namespace assets {

// Pixels with alpha below 128 become transparent; the others are taken as opaque. Images with more
// than 255 opaque colours keep the 255 most frequent and map the rest to the nearest of them.
bool writeGif(const QImage& image, const QString& path);

}  // namespace assets
