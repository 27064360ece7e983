#pragma once
// Vector drawings of the 70 chat faces, each in a 100 x 100 box; the caller scales the painter.

class QPainter;

namespace assets {

constexpr int kFaceCount = 70;

// Faces 1 to 25 are round faces with expressions; 26 to 70 are objects and animals.
void drawFace(QPainter& p, int number);

namespace detail {
void drawExpression(QPainter& p, int number);  // 1 .. 25
void drawSymbol(QPainter& p, int number);      // 26 .. 70
}  // namespace detail

}  // namespace assets
