#pragma once
// Property pages and the property sheet that hosts them: a dialog with one tab per page and
// OK, Cancel and Apply. A page reads its settings from the edited objects, writes them back
// when the sheet applies, and marks itself modified when the user edits.
#include <QDialog>
#include <QPointer>
#include <QString>

#include <span>
#include <vector>

#include "object.h"

class QDialogButtonBox;
class QTabWidget;

namespace mav::com {

inline constexpr IID IID_IPropertyPage = MakeGuid("{22A22D70-F655-4C76-9C63-2F33EBBE13B5}");

//! Told by a page when its modified state changes.
struct IPropertyPageSite {
  virtual void OnStatusChange() = 0;

protected:
  ~IPropertyPageSite() = default;
};

//! The private interface of our property pages.
struct IPropertyPage : IUnknown {
  static constexpr const IID& Iid = IID_IPropertyPage;
  //! The tab text.
  virtual QString Caption() = 0;
  //! The page's widget under the parent, made once; the parent owns it.
  virtual QWidget* CreateWidget(QWidget* parent) = 0;
  //! The objects being edited (a reference is kept to each).
  virtual HRESULT SetObjects(std::span<IUnknown* const> objects) = 0;
  virtual void SetSite(IPropertyPageSite* site) = 0;
  //! Reads the objects' settings into the page's widgets.
  virtual HRESULT UpdatePropertyPage() = 0;
  //! Writes the widgets back; S_FALSE or a failure stops the apply and keeps the page modified.
  virtual HRESULT UpdateObject() = 0;
  virtual bool IsModified() = 0;

protected:
  ~IPropertyPage() = default;
};

//! The common part of our pages: objects, site, widget and the modified mark.
class PropertyPageBase : public ObjectBase, public IPropertyPage {
public:
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override;
  QWidget* CreateWidget(QWidget* parent) override;
  HRESULT SetObjects(std::span<IUnknown* const> objects) override;
  void SetSite(IPropertyPageSite* site) override { site_ = site; }
  HRESULT UpdatePropertyPage() override;
  HRESULT UpdateObject() override;
  bool IsModified() override { return modified_; }

  //! Marks the page modified (the handler of its widgets' edits).
  void Modified();

protected:
  //! Makes the page's widgets.
  virtual QWidget* MakeWidget(QWidget* parent) = 0;
  //! Reads the settings; called with the widget made.
  virtual void ReadSettings() = 0;
  //! Writes the settings; false stops the apply.
  virtual bool WriteSettings() = 0;
  //! The first edited object's interface, or null.
  template <class I>
  ComPtr<I> FirstObject() const {
    return objects_.empty() ? ComPtr<I>() : objects_.front().As<I>();
  }
  QWidget* PageWidget() const { return widget_; }

private:
  std::vector<ComPtr<IUnknown>> objects_;
  IPropertyPageSite* site_ = nullptr;
  QPointer<QWidget> widget_;
  bool modified_ = false;
  bool reading_ = false;
};

//! The property sheet: creates the pages by class (a class that does not create is left out),
//! hands them the objects and reads them; Apply writes the modified pages, OK applies and closes.
class PropertySheet : public QDialog, private IPropertyPageSite {
public:
  PropertySheet(std::vector<ComPtr<IUnknown>> objects, const std::vector<CLSID>& pages, QWidget* parent,
                const QString& caption);
  //! The same over pages already made (a page whose widget is not made is left out).
  PropertySheet(std::vector<ComPtr<IUnknown>> objects, std::vector<ComPtr<IPropertyPage>> pages, QWidget* parent,
                const QString& caption);
  ~PropertySheet() override;

  //! The pages that were created, in tab order.
  const std::vector<ComPtr<IPropertyPage>>& Pages() const { return pages_; }
  QTabWidget* Tabs() const { return tabs_; }
  QDialogButtonBox* Buttons() const { return buttons_; }
  //! Writes every modified page; false when one refused.
  bool Apply();

private:
  void OnStatusChange() override;
  void AddPages(std::vector<ComPtr<IPropertyPage>> pages);

  std::vector<ComPtr<IUnknown>> objects_;
  std::vector<ComPtr<IPropertyPage>> pages_;
  QTabWidget* tabs_;
  QDialogButtonBox* buttons_;
};

//! Shows the property sheet of a control modally, over the libraries' dialog parent and with
//! their title; E_NOINTERFACE when the object is no control.
HRESULT ShowPropertySheet(IUnknown* control);

}  // namespace mav::com
