#pragma once

// What the control-family files of Ui share: colours and the properties that keep a widget's
// designed geometry and range.

#include "platform/ui/Ui.h"

#include <QColor>
#include <QComboBox>

namespace kavex::platform::detail {

inline QColor toColor(Rgb rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

inline const char* const kAnchors = "kavexAnchors"; // int: the widget's Anchor flags
inline const char* const kDesignRect =
    "kavexDesignRect"; // QRect: geometry in a parent of design size
inline const char* const kDesignSize = "kavexDesignSize"; // QSize: a parent's designed size

// The range a numeric control or slider was designed with, kept while a program-set value
// widens it.
constexpr const char* kDesignMin = "kavexDesignMin";
constexpr const char* kDesignMax = "kavexDesignMax";
// Marks a selector entry added only to show a value that has none of its own.
constexpr int kExtraEntryRole = Qt::UserRole + 1;

inline void dropExtraEntries(QComboBox* cb, int keep) {
    for (int k = cb->count() - 1; k >= 0; --k)
        if (k != keep && cb->itemData(k, kExtraEntryRole).toBool())
            cb->removeItem(k);
}

} // namespace kavex::platform::detail
