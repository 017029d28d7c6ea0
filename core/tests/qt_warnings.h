#pragma once
// Takes what Qt says at warning level or above while it lives, instead of printing it; other
// messages go on to the handler before it.
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace mav::test {

class QtWarnings {
public:
  QtWarnings() {
    QMutexLocker lock(&Mutex());
    Current() = this;
    previous_ = qInstallMessageHandler(&Take);
  }
  ~QtWarnings() {
    QMutexLocker lock(&Mutex());
    qInstallMessageHandler(previous_);
    Current() = nullptr;
  }
  QtWarnings(const QtWarnings&) = delete;
  QtWarnings& operator=(const QtWarnings&) = delete;

  //! The warnings taken so far, one a line.
  QString Text() const {
    QMutexLocker lock(&Mutex());
    return taken_.join(QLatin1Char('\n'));
  }

private:
  static void Take(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QMutexLocker lock(&Mutex());
    QtWarnings* self = Current();
    if (!self) return;
    if (type == QtDebugMsg || type == QtInfoMsg) {
      if (self->previous_) self->previous_(type, context, message);
      return;
    }
    self->taken_.append(message);
  }
  static QtWarnings*& Current() {
    static QtWarnings* current = nullptr;
    return current;
  }
  static QMutex& Mutex() {
    static QMutex mutex;
    return mutex;
  }

  QtMessageHandler previous_ = nullptr;
  QStringList taken_;
};

}  // namespace mav::test
