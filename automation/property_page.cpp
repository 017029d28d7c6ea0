#include "property_page.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "application_context.h"
#include "class_registry.h"
#include "control.h"

namespace mav::com {

HRESULT PropertyPageBase::QueryInterface(const IID& iid, void** object) {
  return QueryInterfaceTable(iid, object,
                             {{IID_IUnknown, static_cast<IPropertyPage*>(this)}, {IID_IPropertyPage, static_cast<IPropertyPage*>(this)}});
}

QWidget* PropertyPageBase::CreateWidget(QWidget* parent) {
  if (!widget_) widget_ = MakeWidget(parent);
  return widget_;
}

HRESULT PropertyPageBase::SetObjects(std::span<IUnknown* const> objects) {
  return Guard(IID_IPropertyPage, [&] {
    objects_.clear();
    for (IUnknown* object : objects) objects_.emplace_back(object);
  });
}

HRESULT PropertyPageBase::UpdatePropertyPage() {
  return Guard(IID_IPropertyPage, [&] {
    if (!widget_) return;
    // Filling the widgets is no edit of the user's.
    reading_ = true;
    try {
      ReadSettings();
    } catch (...) {
      reading_ = false;
      throw;
    }
    reading_ = false;
    modified_ = false;
  });
}

HRESULT PropertyPageBase::UpdateObject() {
  return Guard(IID_IPropertyPage, [&]() -> HRESULT {
    if (!widget_) return S_OK;
    if (!WriteSettings()) return S_FALSE;
    modified_ = false;
    if (site_) site_->OnStatusChange();
    return S_OK;
  });
}

void PropertyPageBase::Modified() {
  if (reading_) return;
  modified_ = true;
  if (site_) site_->OnStatusChange();
}

PropertySheet::PropertySheet(std::vector<ComPtr<IUnknown>> objects, const std::vector<CLSID>& pages,
                             QWidget* parent, const QString& caption)
    : PropertySheet(std::move(objects), std::vector<ComPtr<IPropertyPage>>{}, parent, caption) {
  std::vector<ComPtr<IPropertyPage>> made;
  for (const CLSID& clsid : pages)
    if (auto page = CreateObject<IPropertyPage>(clsid)) made.push_back(std::move(page));
  AddPages(std::move(made));
}

PropertySheet::PropertySheet(std::vector<ComPtr<IUnknown>> objects, std::vector<ComPtr<IPropertyPage>> pages,
                             QWidget* parent, const QString& caption)
    : QDialog(parent), objects_(std::move(objects)) {
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);
  buttons_->button(QDialogButtonBox::Apply)->setEnabled(false);
  connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { Apply(); });
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
    if (Apply()) accept();
  });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  AddPages(std::move(pages));
}

void PropertySheet::AddPages(std::vector<ComPtr<IPropertyPage>> pages) {
  std::vector<IUnknown*> raw;
  for (const auto& object : objects_) raw.push_back(object.Get());
  for (auto& page : pages) {
    if (!page) continue;
    page->SetSite(this);
    page->SetObjects(raw);
    QWidget* widget = page->CreateWidget(tabs_);
    if (!widget) {
      page->SetSite(nullptr);
      continue;
    }
    tabs_->addTab(widget, page->Caption());
    // Listed before it reads, so that a page reading its settings finds the pages before it.
    pages_.push_back(page);
    page->UpdatePropertyPage();
  }
  OnStatusChange();
}

PropertySheet::~PropertySheet() {
  for (const auto& page : pages_) page->SetSite(nullptr);
  // The widgets go with the tabs; the pages must not outlive their use of them.
  delete tabs_;
  tabs_ = nullptr;
  pages_.clear();
}

bool PropertySheet::Apply() {
  for (const auto& page : pages_) {
    if (!page->IsModified()) continue;
    if (page->UpdateObject() != S_OK) {
      OnStatusChange();
      return false;
    }
  }
  OnStatusChange();
  return true;
}

void PropertySheet::OnStatusChange() {
  bool modified = false;
  for (const auto& page : pages_) modified = modified || page->IsModified();
  if (buttons_) buttons_->button(QDialogButtonBox::Apply)->setEnabled(modified);
}

HRESULT ShowPropertySheet(IUnknown* object) {
  if (!object) return E_POINTER;
  ComPtr<IControl> control = ComPtr<IUnknown>(object).As<IControl>();
  if (!control) return E_NOINTERFACE;
  std::vector<CLSID> pages;
  if (HRESULT hr = control->GetPages(&pages); Failed(hr)) return hr;
  PropertySheet sheet({ComPtr<IUnknown>(object)}, pages, ApplicationContext::DialogParent(), ApplicationContext::Title());
  sheet.exec();
  return S_OK;
}

}  // namespace mav::com
