#pragma once
// Controls: objects that own a QWidget, which the host parents, and list their property pages.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "unknown.h"

namespace mav::com {

inline constexpr IID IID_IControl = MakeGuid("{D9CD0101-D051-4D27-A097-8A26A9FF74CE}");

//! The private interface of our controls.
struct IControl : IUnknown {
  static constexpr const IID& Iid = IID_IControl;
  //! The control's widget, made at the first call; the control owns it, the host parents it.
  virtual QWidget* Widget() = 0;
  //! The classes of the control's property pages, in their order.
  virtual HRESULT GetPages(std::vector<CLSID>* pages) = 0;

protected:
  ~IControl() = default;
};

//! Keeps a control's widget: made on demand, deleted with the control unless its parent window
//! deleted it first.
class ControlWidget {
public:
  explicit ControlWidget(std::function<QWidget*()> make) : make_(std::move(make)) {}
  ~ControlWidget() { delete widget_.data(); }
  ControlWidget(const ControlWidget&) = delete;
  ControlWidget& operator=(const ControlWidget&) = delete;
  QWidget* Get() {
    if (!widget_) widget_ = make_();
    return widget_;
  }
  //! The widget when it exists.
  QWidget* Existing() const { return widget_; }

private:
  std::function<QWidget*()> make_;
  QPointer<QWidget> widget_;
};

}  // namespace mav::com
