#pragma once
// The pictures of the program folder: faces and their sheet, chat images, the empty photo, chat
// scenes, contact tree, tray and tool-strip pictures.

#include <QString>

namespace assets {

// Cell geometry of "Pic/Faces.bmp": face n sits in a 19 x 19 square at
// ((n - 1) mod 10) * 30 + 6, ((n - 1) div 10) * 30 + 6 of a 302 x 212 sheet.
constexpr int kSheetCell = 30;
constexpr int kSheetOffset = 6;
constexpr int kFaceSize = 19;
constexpr int kSheetWidth = 302;
constexpr int kSheetHeight = 212;

bool writeFaces(const QString& programDir);
bool writeChatImages(const QString& programDir);
bool writeScenes(const QString& programDir);
bool writeInterfacePictures(const QString& programDir);
// The main window's link buttons and banners and the about picture.
bool writePagePictures(const QString& programDir);

}  // namespace assets
