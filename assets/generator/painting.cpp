/*
 * Helpers shared by the picture painters: blank transparent canvases, a preset painter and font,
 * gradient and rounded-rectangle shapes, and a Gaussian blur used for glows. blurred copies the
 * image into floating-point premultiplied channels. It runs blurPass along x and then along y with
 * one normalised kernel, and writes back clamped 8-bit values. drawGlow paints that blurred copy
 * repeatedly.
 */
#include "painting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace lumbra::assets {

QImage newCanvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  // QImage leaves new pixels uninitialised, so filling makes every untouched pixel fully
  // transparent.
  image.fill(Qt::transparent);
  return image;
}

void beginSmooth(QPainter& painter, QImage& image) {
  // The painter must not be active here; callers that reuse one QPainter end it first.
  painter.begin(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                         QPainter::TextAntialiasing);
}

QFont pictureFont(int pixelSize, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setStyleStrategy(QFont::PreferAntialias);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

namespace {

std::vector<double> gaussianKernel(double sigma) {
  // For example, sigma 1.6 gives a radius of ceil(4.8) = 5 and an 11-tap kernel.
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    sum += kernel[i + radius];
  }
  // The weights sum to 1, so a flat area away from the edges keeps its value.
  for (double& weight : kernel) weight /= sum;
  return kernel;
}

// One pass of the separable blur over premultiplied channels, along x or along y.
std::vector<std::array<double, 4>> blurPass(const std::vector<std::array<double, 4>>& in, int width,
                                            int height, const std::vector<double>& kernel,
                                            bool alongX) {
  const int radius = static_cast<int>(kernel.size() / 2);
  std::vector<std::array<double, 4>> out(in.size(), {0, 0, 0, 0});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::array<double, 4> sum{0, 0, 0, 0};
      for (int k = -radius; k <= radius; ++k) {
        const int sx = alongX ? x + k : x;
        const int sy = alongX ? y : y + k;
        // Taps past the border are dropped without renormalising, so near the edge the result
        // fades as if the outside were transparent.
        if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
        const auto& source = in[sy * width + sx];
        for (int c = 0; c < 4; ++c) sum[c] += source[c] * kernel[k + radius];
      }
      out[y * width + x] = sum;
    }
  }
  return out;
}

}  // namespace

QImage blurred(const QImage& image, double sigma) {
  // Blurring premultiplied values keeps transparent pixels, whose colour is zero, from tinting
  // their neighbours.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int width = source.width();
  const int height = source.height();
  std::vector<std::array<double, 4>> channels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      const QRgb p = line[x];
      channels[y * width + x] = {double(qRed(p)), double(qGreen(p)), double(qBlue(p)),
                                 double(qAlpha(p))};
    }
  }
  const auto kernel = gaussianKernel(sigma);
  channels =
      blurPass(blurPass(channels, width, height, kernel, true), width, height, kernel, false);
  QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const auto& c = channels[y * width + x];
      const int alpha = std::clamp(static_cast<int>(std::lround(c[3])), 0, 255);
      auto channel = [&](double v) {
        // Colour is clamped to alpha, so every pixel stays a valid premultiplied value.
        return std::clamp(static_cast<int>(std::lround(v)), 0, alpha);
      };
      line[x] = qRgba(channel(c[0]), channel(c[1]), channel(c[2]), alpha);
    }
  }
  return result;
}

void drawGlow(QPainter& painter, const QImage& layer, double sigma, int strength) {
  const QImage glow = blurred(layer, sigma);
  // Each draw composes source-over on what is already there. A glow pixel with alpha 0.5 drawn
  // twice reaches 1 - 0.5 * 0.5 = 0.75.
  for (int i = 0; i < strength; ++i) painter.drawImage(0, 0, glow);
}

QLinearGradient verticalGradient(const QRectF& rect, const QColor& top, const QColor& bottom) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, bottom);
  return gradient;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

}  // namespace lumbra::assets
