#include "hda/browser.h"

namespace nsSrv {

using mav::com::E_FAIL;
using mav::com::HRESULT;
using mav::com::S_FALSE;
using mav::com::S_OK;
using namespace mav::hda;

namespace {

// Every leaf below a node: sub-branches (recursively) before the node's own leaves.
void Flat(const nsArch::tParNode& node, const QString& prefix, QStringList& out) {
  for (const auto& branch : node.Branches) Flat(*branch, prefix + branch->Name + u'\\', out);
  for (const auto& leaf : node.Leaves) out.push_back(prefix + leaf->LeafName);
}

// The same counted: names and their characters.
void FlatMeasure(const nsArch::tParNode& node, int64_t prefix, int64_t& names, int64_t& chars) {
  for (const auto& branch : node.Branches) FlatMeasure(*branch, prefix + branch->Name.size() + 1, names, chars);
  for (const auto& leaf : node.Leaves) {
    ++names;
    chars += prefix + leaf->LeafName.size();
  }
}

}  // namespace

tBrowser::tBrowser(nsArch::tServer& Server) : server_(Server) {}

HRESULT tBrowser::QueryInterface(const mav::com::IID& iid, void** object) {
  if (!object) return mav::com::E_POINTER;
  if (iid == mav::com::IID_IUnknown || iid == IID_IOPCHDA_Browser) {
    *object = static_cast<IOPCHDA_Browser*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return mav::com::E_NOINTERFACE;
}

uint32_t tBrowser::AddRef() { return ++refs_; }

uint32_t tBrowser::Release() {
  uint32_t count = refs_.load();
  while (count > 0 && !refs_.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? count - 1 : 0;
}

bool tBrowser::IsAtRoot() const {
  std::lock_guard guard(server_.Lock());
  return position_.isEmpty();
}

HRESULT tBrowser::GetEnum(OPCHDA_BROWSETYPE BrowseType, QStringList& Names) {
  Names.clear();
  if (invalid_) return E_FAIL;
  std::lock_guard guard(server_.Lock());
  const nsArch::tParNode* node = server_.FindBranch(position_);
  if (!node) return E_FAIL;
  switch (BrowseType) {
    case OPCHDA_BRANCH:
      for (const auto& branch : node->Branches) Names.push_back(branch->Name);
      break;
    case OPCHDA_LEAF:
    case OPCHDA_ITEMS:
      for (const auto& leaf : node->Leaves) Names.push_back(leaf->LeafName);
      break;
    case OPCHDA_FLAT:
      Flat(*node, position_.isEmpty() ? QString() : position_ + u'\\', Names);
      break;
  }
  return Names.isEmpty() ? S_FALSE : S_OK;
}

void tBrowser::Measure(OPCHDA_BROWSETYPE BrowseType, int64_t& Names, int64_t& Chars) const {
  Names = Chars = 0;
  if (invalid_) return;
  std::lock_guard guard(server_.Lock());
  const nsArch::tParNode* node = server_.FindBranch(position_);
  if (!node) return;
  switch (BrowseType) {
    case OPCHDA_BRANCH:
      for (const auto& branch : node->Branches) ++Names, Chars += branch->Name.size();
      break;
    case OPCHDA_LEAF:
    case OPCHDA_ITEMS:
      for (const auto& leaf : node->Leaves) ++Names, Chars += leaf->LeafName.size();
      break;
    case OPCHDA_FLAT: FlatMeasure(*node, position_.isEmpty() ? 0 : position_.size() + 1, Names, Chars); break;
  }
}

HRESULT tBrowser::ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION BrowseDirection, const QString& String) {
  if (invalid_) return E_FAIL;
  std::lock_guard guard(server_.Lock());
  switch (BrowseDirection) {
    case OPCHDA_BROWSE_UP: {
      if (position_.isEmpty()) return S_FALSE;
      const qsizetype slash = position_.lastIndexOf(u'\\');
      position_ = slash < 0 ? QString() : position_.left(slash);
      return S_OK;
    }
    case OPCHDA_BROWSE_DOWN: {
      const QString target = position_.isEmpty() ? String : position_ + u'\\' + String;
      if (!server_.FindBranch(target)) return E_FAIL;
      position_ = target;
      return S_OK;
    }
    case OPCHDA_BROWSE_DIRECT:
      if (!server_.FindBranch(String)) return E_FAIL;
      position_ = String;
      return S_OK;
  }
  return E_FAIL;
}

HRESULT tBrowser::GetItemID(const QString& Node, QString& ItemID) {
  if (invalid_) return E_FAIL;
  std::lock_guard guard(server_.Lock());
  ItemID = position_.isEmpty() ? Node : position_ + u'\\' + Node;
  return S_OK;
}

HRESULT tBrowser::GetBranchPosition(QString& BranchPos) {
  if (invalid_) return E_FAIL;
  std::lock_guard guard(server_.Lock());
  BranchPos = position_;
  return S_OK;
}

}  // namespace nsSrv
