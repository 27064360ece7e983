/*
 * Sends numbers up to 25 to expressions, all others to symbols.
 */
#include "face_art.h"

namespace assets {

void drawFace(QPainter& p, int number) {
    if (number <= 25)
        detail::drawExpression(p, number);
    else
        detail::drawSymbol(p, number);
}

}  // namespace assets
