#pragma once
// Drives the modal windows a call opens, one step per window in the order they open.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace mavtest {

class ModalDriver {
public:
  using Step = std::function<void(QWidget*)>;
  ModalDriver() {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  //! The next window that opens gets this step; it must close the window (or leave it to the code).
  void Then(Step step) { steps_.push_back(std::move(step)); }
  //! A step for a window of type W.
  template <class W>
  void Then(std::function<void(W*)> act) {
    Then([this, act](QWidget* widget) {
      if (auto* window = qobject_cast<W*>(widget)) return act(window);
      Unexpected.push_back(widget->metaObject()->className());
      widget->close();
    });
  }
  //! Steps never run.
  size_t Pending() const { return steps_.size(); }
  //! Class names of windows that opened without a step of their type.
  std::vector<std::string> Unexpected;
  //! Window captions in the order they opened.
  std::vector<QString> Captions;

private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == last_) return;
    last_ = modal;
    Captions.push_back(modal->windowTitle());
    if (steps_.empty()) {
      Unexpected.push_back(modal->metaObject()->className());
      modal->close();
      return;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(modal);
  }

  QTimer timer_;
  QPointer<QWidget> last_;
  std::deque<Step> steps_;
};

}  // namespace mavtest
