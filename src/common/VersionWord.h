#pragma once

#include <QString>

#include <optional>

// The firmware version word the unit is told at the end of a flash: major * 256 + minor, from a version
// text "digits.digits" such as "2.05" (the integer before the '.' and the one after it). Each part must
// be at most 255 so that the word fits the closing request's 16 bits; any other text gives nothing, since
// the unit would read it as another version.
std::optional<quint32> firmwareVersionWord(const QString& version);
