#pragma once
// The program's icon (a blue tile with a white speech bubble), drawn at the hicolor theme's sizes.
// assets/desktop/lumafon.svg is the same picture for the scalable entry.

#include <QString>

namespace assets {

// Writes <dir>/<n>x<n>/apps/lumafon.png for n = 16, 22, 24, 32, 48, 64, 128, 256.
bool writeAppIcons(const QString& dir);

}  // namespace assets
