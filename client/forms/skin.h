#pragma once
// Skins of "MySkins/<name>/": skin.ini names the skin's colours and its style sheet; every @Word of
// the style sheet is replaced by the colour of that name and the result styles the application.

#include <QString>

namespace forms {

// The style sheet of a skin, or an empty text when its skin.ini or style sheet is missing.
QString skinStyleSheet(const QString& skinIni);
// Applies a skin to the whole application; false when it could not be read.
bool applySkin(const QString& skinIni);

}  // namespace forms
