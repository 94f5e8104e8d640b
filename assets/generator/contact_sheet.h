#pragma once

// A contact sheet: every picture on a checkerboard and on a mid-grey desktop, side by side, for
// looking at the pictures before committing them. Not part of the program.

#include <QImage>
#include <QString>
#include <vector>

namespace lumbra::assets {

struct SheetItem {
  QString label;
  QImage image;
};

// The items in rows, each magnified `scale` times with square pixels.
QImage composeContactSheet(const std::vector<SheetItem>& items, int scale);

}  // namespace lumbra::assets
