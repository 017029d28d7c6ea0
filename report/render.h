#pragma once
// Drawing of prepared pages: the one painter code behind preview, print, PDF and pictures.
#include <QImage>

#include "report.h"

class QPainter;

namespace mav::report {

//! Screen pixels per millimetre at a zoom (1 = 96 dots per inch).
double ScreenPixelsPerMm(double zoom);
//! Draws the page with its top-left corner at the painter's origin.
void RenderPage(QPainter& painter, const PreparedPage& page, double pixelsPerMm);
//! The page on white paper, in an image of the page's size at that scale.
QImage RenderPageImage(const PreparedPage& page, double pixelsPerMm);
//! Size in pixels of a page at that scale.
QSize PagePixelSize(const PreparedPage& page, double pixelsPerMm);

}  // namespace mav::report
