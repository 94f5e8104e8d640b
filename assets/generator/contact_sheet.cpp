/*
 * Lays labelled pictures out as one sheet image. Each item becomes a cell with a caption above two
 * copies of the picture, magnified with square pixels: one copy on a checkerboard and one on flat
 * grey. The cells are then flowed left to right into rows on a light sheet. All cells are built
 * before the sheet width is fixed, so the widest cell is known first.
 */
#include "contact_sheet.h"

#include <QPainter>
#include <algorithm>

#include "painting.h"

namespace lumbra::assets {

namespace {

constexpr int kGap = 12;
constexpr int kLabelHeight = 18;
const QColor kSheetColour(245, 245, 245);
const QColor kDesktopGrey(118, 124, 130);

QImage checkerboard(QSize size, int square) {
  QImage board(size, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&board);
  for (int y = 0; y < size.height(); y += square) {
    for (int x = 0; x < size.width(); x += square) {
      // Square parity decides the shade: with square 16, the block at (16, 0) gives (1 + 0) % 2 =
      // 1 and is dark, while its neighbour at (0, 0) is light.
      const bool dark = ((x / square) + (y / square)) % 2 != 0;
      painter.fillRect(x, y, square, square, dark ? QColor(190, 190, 190) : QColor(235, 235, 235));
    }
  }
  return board;
}

// One cell: the label above the picture on a checkerboard and on the desktop grey.
QImage composeCell(const SheetItem& item, int scale) {
  const QImage big =
      item.image.scaled(item.image.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  // The width fits two copies and a gap, but is never below 160 so the caption has room. For
  // example, a 20 x 10 picture at scale 4 gives 80 x 40 copies and a cell 172 wide and 58 high.
  const int width = std::max(2 * big.width() + kGap, 160);
  QImage cell(width, kLabelHeight + big.height(), QImage::Format_ARGB32_Premultiplied);
  cell.fill(kSheetColour);
  QPainter painter(&cell);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(pictureFont(12, false));
  painter.setPen(Qt::black);
  painter.drawText(
      QRect(0, 0, width, kLabelHeight), Qt::AlignLeft | Qt::AlignVCenter,
      QStringLiteral("%1  %2x%3").arg(item.label).arg(item.image.width()).arg(item.image.height()));
  // Squares of 4 * scale pixels always span four source pixels, whatever the magnification.
  painter.drawImage(0, kLabelHeight, checkerboard(big.size(), 4 * scale));
  painter.drawImage(0, kLabelHeight, big);
  painter.fillRect(QRect(QPoint(big.width() + kGap, kLabelHeight), big.size()), kDesktopGrey);
  painter.drawImage(big.width() + kGap, kLabelHeight, big);
  return cell;
}

}  // namespace

QImage composeContactSheet(const std::vector<SheetItem>& items, int scale) {
  std::vector<QImage> cells;
  int maxCellWidth = 0;
  for (const SheetItem& item : items) {
    cells.push_back(composeCell(item, scale));
    maxCellWidth = std::max(maxCellWidth, cells.back().width());
  }
  // The sheet is at least 1000 wide plus margins, and is always wider than any cell by 2 * kGap.
  const int sheetWidth = std::max(1000, maxCellWidth) + 2 * kGap;

  // Flow the cells into rows.
  std::vector<QPoint> places;
  int x = kGap, y = kGap, rowHeight = 0;
  for (const QImage& cell : cells) {
    // A cell wraps only when the row already holds one (x > kGap), so a row is never left empty.
    // Every cell fits a fresh row because sheetWidth includes the widest cell.
    if (x + cell.width() + kGap > sheetWidth && x > kGap) {
      x = kGap;
      y += rowHeight + kGap;
      rowHeight = 0;
    }
    places.push_back({x, y});
    // Cells in a row are 2 * kGap apart, while rows are only kGap apart.
    x += cell.width() + 2 * kGap;
    rowHeight = std::max(rowHeight, cell.height());
  }
  // With no items, the sheet is a blank strip sheetWidth wide and 2 * kGap high.
  QImage sheet(sheetWidth, y + rowHeight + kGap, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(kSheetColour);
  QPainter painter(&sheet);
  for (size_t i = 0; i < cells.size(); ++i) painter.drawImage(places[i], cells[i]);
  return sheet;
}

}  // namespace lumbra::assets
