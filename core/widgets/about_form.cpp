/*
 * Builds an about box of fixed size and runs it modally. One version object, made first from the
 * given resource, supplies the window title and the program's own texts, while the installed
 * version comes from the registry and may be absent. The widgets are laid out by fixed
 * coordinates: the picture on the left, a column of framed labels to its right. The constructor
 * does all the filling, so the show function only has to deal with the form's lifetime and its
 * result code.
 */
#include "widgets/about_form.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include "platform/log.h"
#include "platform/registry.h"

namespace mav {
namespace {

// The maker's web address, set at build time (MAV_WEB_ADDRESS); without one the link is hidden.
#ifndef MAV_WEB_ADDRESS
#define MAV_WEB_ADDRESS ""
#endif
constexpr char kWebAddress[] = MAV_WEB_ADDRESS;

// Our picture: a disc with the letters of the archive.
QPixmap MakePicture() {
  QPixmap pixmap(96, 96);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1f, 0x5f, 0x9f));
  painter.setPen(Qt::NoPen);
  // The disc spans 4 to 92 of the 96 pixels, which leaves an even margin of 4 for the smoothed
  // edge.
  painter.drawEllipse(4, 4, 88, 88);
  // The disc was drawn without a pen to have no outline, but text is drawn with the pen, so one
  // must be set again.
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(30);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("MAV"));
  return pixmap;
}

// The labels share the left edge 120 and the width 258, so they end at 378, 10 pixels before the
// dialog's right edge at 388. A pointSize of 0 keeps the default font size.
QLabel* MakeLabel(QWidget* parent, const char* name, int top, int height, bool bold, int pointSize = 0) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(120, top, 258, height);
  label->setAlignment(Qt::AlignCenter);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setBold(bold);
  if (pointSize > 0) font.setPointSize(pointSize);
  label->setFont(font);
  return label;
}

}  // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : TfrmAbout(parent, ProgramVersionResource()) {}

TfrmAbout::TfrmAbout(QWidget* parent, const VersionResource* Resource) : QDialog(parent) {
  VersionInfo = new TmavVersionInfo(this, Resource);
  setWindowTitle(QStringLiteral("О программе %1").arg(VersionInfo->GetFileDescription()));
  setFixedSize(388, 256);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  Picture = new QLabel(this);
  Picture->setObjectName("Picture");
  Picture->setGeometry(12, 16, 96, 96);
  Picture->setPixmap(MakePicture());

  lFileDescription = MakeLabel(this, "lFileDescription", 10, 36, true, 12);
  lFileVersion = MakeLabel(this, "lFileVersion", 52, 22, true);
  lProductName = MakeLabel(this, "lProductName", 80, 22, false);
  lSetupVersion = MakeLabel(this, "lSetupVersion", 108, 22, true);
  lCompanyName = MakeLabel(this, "lCompanyName", 136, 22, false);
  lLegalCopyright = MakeLabel(this, "lLegalCopyright", 164, 36, false);

  WebAddress = new QLabel(this);
  WebAddress->setObjectName("WebAddress");
  WebAddress->setGeometry(120, 214, 258, 22);
  WebAddress->setAlignment(Qt::AlignCenter);
  WebAddress->setTextFormat(Qt::RichText);
  WebAddress->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromLatin1(kWebAddress)));
  WebAddress->setTextInteractionFlags(Qt::TextBrowserInteraction);
  WebAddress->setOpenExternalLinks(true);
  WebAddress->setVisible(kWebAddress[0] != '\0');

  lFileDescription->setText(VersionInfo->GetFileDescription());
  // "Beрсия": the first two letters are the Latin B and e.
  lFileVersion->setText(QStringLiteral("Beрсия программы: %1").arg(VersionInfo->GetFileVersion()));
  lProductName->setText(VersionInfo->GetProductName());
  lCompanyName->setText(VersionInfo->GetCompanyName());
  lLegalCopyright->setText(VersionInfo->GetLegalCopyright());

  // Stays empty when the key does not open, the value is absent or the read throws; the label is
  // then hidden rather than shown without a number.
  std::string installed;
  try {
    if (const auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\ArcProgram"))
      installed = key->ReadString("Version", "");
  } catch (...) {
    log::Caught("Чтение \"Version\" из реестра");
  }
  if (installed.empty()) lSetupVersion->hide();
  else lSetupVersion->setText(QStringLiteral("Beрсия ПО: %1").arg(QString::fromStdString(installed)));

  // Centres on the primary screen, wherever the parent is. On a 1920x1080 screen at the origin the
  // centres are (959, 539) and (193, 127), so the form moves to (766, 412).
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
}

int mavShowAbout(QWidget* parent) {
  QPointer<TfrmAbout> form = new TfrmAbout(parent);
  // With this attribute exec() deletes the form before it returns, so the form must be on the heap
  // and only the copied result may be used afterwards.
  form->setAttribute(Qt::WA_DeleteOnClose);
  const int result = form->exec();
  return result == QDialog::Accepted ? 1 : 2;
}

}  // namespace mav
