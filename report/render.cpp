/*
 * Draws a prepared page through a QPainter in tenths of a millimetre, so the same coordinates
 * serve at different output scales. RenderPage sets the scale once, then walks bands and items in
 * order, laying down the fill, then the check box or text, then the frame, so later items cover
 * earlier ones. RenderPageImage runs it over a white image sized by PagePixelSize. Sizes and
 * colours are read from the template objects the items point to, so these must stay alive while
 * drawing.
 */
#include "render.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

#include <cmath>

namespace mav::report {
namespace {

// Drawing units: tenths of a millimetre.
constexpr double kUnitsPerMm = 10;

// The point size becomes a pixel size in drawing units, which the painter's scale then carries to
// the device: 10 points is 10 * 25.4 / 72 * 10 = 35.28, so 35 units. Qt needs a pixel size above
// zero, hence the floor of 1.
QFont MakeFont(const FontSpec& spec) {
  QFont font(spec.family);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(spec.size * 25.4 / 72 * kUnitsPerMm))));
  font.setBold(spec.bold);
  font.setItalic(spec.italic);
  font.setUnderline(spec.underline);
  return font;
}

void DrawFrame(QPainter& p, const QRectF& r, const FrameSpec& frame) {
  if (!frame.Any()) return;
  QPen pen(frame.color, std::max(0.1, frame.width) * kUnitsPerMm);
  pen.setCapStyle(Qt::SquareCap);
  p.setPen(pen);
  if (frame.left) p.drawLine(r.topLeft(), r.bottomLeft());
  if (frame.top) p.drawLine(r.topLeft(), r.topRight());
  if (frame.right) p.drawLine(r.topRight(), r.bottomRight());
  if (frame.bottom) p.drawLine(r.bottomLeft(), r.bottomRight());
}

void DrawCheckBox(QPainter& p, const QRectF& r, bool checked, const QColor& color) {
  // The 0.4 mm allowance comes off the shorter side: an object of 5 by 8 mm gives 50 - 4 = 46
  // units.
  const double side = std::max(1.0, std::min(r.width(), r.height()) - 0.4 * kUnitsPerMm);
  const QRectF box(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
  p.setPen(QPen(color, 0.2 * kUnitsPerMm));
  p.setBrush(Qt::NoBrush);
  p.drawRect(box);
  if (!checked) return;
  QPainterPath tick;
  tick.moveTo(box.left() + side * 0.2, box.top() + side * 0.55);
  tick.lineTo(box.left() + side * 0.42, box.top() + side * 0.78);
  tick.lineTo(box.left() + side * 0.8, box.top() + side * 0.25);
  p.setPen(QPen(color, 0.4 * kUnitsPerMm));
  p.drawPath(tick);
}

}  // namespace

double ScreenPixelsPerMm(double zoom) { return zoom * 96.0 / 25.4; }

QSize PagePixelSize(const PreparedPage& page, double pixelsPerMm) {
  // Rounded up so a partial pixel at the edge still has room: 210 mm at zoom 1 is 793.7, so 794.
  return {static_cast<int>(std::ceil(page.Width() * pixelsPerMm)),
          static_cast<int>(std::ceil(page.Height() * pixelsPerMm))};
}

void RenderPage(QPainter& p, const PreparedPage& page, double pixelsPerMm) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.scale(pixelsPerMm / kUnitsPerMm, pixelsPerMm / kUnitsPerMm);
  const QRectF paper(0, 0, page.Width() * kUnitsPerMm, page.Height() * kUnitsPerMm);
  p.setClipRect(paper);
  QFont lastFont;
  FontSpec lastSpec;
  bool haveFont = false;
  for (const auto& band : page.bands) {
    for (const auto& item : band.items) {
      const ReportObject& o = *item.object;
      const QRectF r(item.left * kUnitsPerMm, item.top * kUnitsPerMm, o.width * kUnitsPerMm, o.height * kUnitsPerMm);
      if (o.fill.isValid()) p.fillRect(r, o.fill);
      if (o.kind == ReportObject::Kind::CheckBox) {
        DrawCheckBox(p, r, item.Checked(), o.color);
      } else if (!item.text.isEmpty()) {
        if (!haveFont || !(lastSpec == o.font)) {
          lastFont = MakeFont(o.font);
          lastSpec = o.font;
          haveFont = true;
        }
        p.setFont(lastFont);
        p.setPen(o.color);
        QTextOption option(o.alignment);
        option.setWrapMode(o.wordWrap ? QTextOption::WordWrap : QTextOption::NoWrap);
        const QRectF inner = r.adjusted(0.5 * kUnitsPerMm, 0, -0.5 * kUnitsPerMm, 0);
        p.save();
        // Intersecting keeps the paper's clip in force. The restore below drops the item's own
        // clip, which would otherwise cut the outer half of the frame lines.
        p.setClipRect(r, Qt::IntersectClip);
        p.drawText(inner, item.text, option);
        p.restore();
      }
      DrawFrame(p, r, o.frame);
    }
  }
  p.restore();
}

QImage RenderPageImage(const PreparedPage& page, double pixelsPerMm) {
  QImage image(PagePixelSize(page, pixelsPerMm), QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so the fill must come before drawing.
  image.fill(Qt::white);
  QPainter painter(&image);
  RenderPage(painter, page, pixelsPerMm);
  return image;
}

}  // namespace mav::report
