#pragma once
// The OPC HDA browser over the archive connection's address space.
#include <atomic>

#include "hda/address_space.h"
#include "hda/opc_hda.h"

namespace nsSrv {

class tBrowser : public mav::hda::IOPCHDA_Browser {
public:
  //! A browser at the root with one reference.
  explicit tBrowser(nsArch::tServer& Server);
  virtual ~tBrowser() = default;

  mav::com::HRESULT QueryInterface(const mav::com::IID& iid, void** object) override;
  uint32_t AddRef() override;
  //! Never destroys: the owner removes browsers whose count reached 0.
  uint32_t Release() override;
  uint32_t getRefCount() const { return refs_; }

  mav::com::HRESULT GetEnum(mav::hda::OPCHDA_BROWSETYPE BrowseType, QStringList& Names) override;
  mav::com::HRESULT ChangeBrowsePosition(mav::hda::OPCHDA_BROWSEDIRECTION BrowseDirection,
                                         const QString& String) override;
  //! The position, a backslash and the leaf (the leaf alone at the root); not checked.
  mav::com::HRESULT GetItemID(const QString& Node, QString& ItemID) override;
  mav::com::HRESULT GetBranchPosition(QString& BranchPos) override;
  //! What GetEnum of a browse type would list now: how many names, and their characters in all.
  void Measure(mav::hda::OPCHDA_BROWSETYPE BrowseType, int64_t& Names, int64_t& Chars) const;

  //! Every member answers E_FAIL from now on.
  void Invalidate() { invalid_ = true; }
  bool IsInvalid() const { return invalid_; }
  //! At the root (such a browser survives a storage switch).
  bool IsAtRoot() const;

private:
  nsArch::tServer& server_;
  QString position_;
  std::atomic<bool> invalid_ = false;
  std::atomic<uint32_t> refs_ = 1;
};

}  // namespace nsSrv
