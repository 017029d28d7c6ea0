#pragma once
// The storage object: owns one core storage and hands its books to child objects.
#include <memory>

#include "object_base.h"
#include "runtime/handle_table.h"

namespace mav::mavarc {

class TmavArcCustomStorageImpl final : public CoClassObject<ImavArcStorage, ImavArcStorageDefaults> {
public:
  TmavArcCustomStorageImpl();
  ~TmavArcCustomStorageImpl() override;

  //! The core storage (owned).
  mavArc::TmavArcIBStorage& Core() const { return *core_; }

  HRESULT get_ListPar(ImavArcListPar** value) override;
  HRESULT get_ListNoPeriodicArc(ImavArcListNoPeriodicArc** value) override;
  HRESULT get_ListEventStates(ImavArcListEventStates** value) override;
  HRESULT get_ListTasks(ImavArcListTasks** value) override;
  HRESULT get_ListReadConfigStd(ImavArcListReadConfigStd** value) override;
  HRESULT get_ListReadConfigExt(ImavArcListReadConfigExt** value) override;
  HRESULT get_ListPeriodicArc(ImavArcListPeriodicArc** value) override;
  HRESULT get_ListAliases(ImavArcListAliases** value) override;
  HRESULT get_ListReadConfigExt2(ImavArcListReadConfigExt2** value) override;
  HRESULT get_ListReadConfigStg(ImavArcListReadConfigStg** value) override;
  HRESULT get_ListViewGroup(ImavArcListViewGroup** value) override;
  HRESULT get_ListCategoryLogBookOG(ImavArcListCategoryLogBookOG** value) override;
  HRESULT get_ListCodeError(ImavArcListCodeError** value) override;
  HRESULT get_ConfigStorage(ImavArcConfigStorage** value) override;
  //! A handle of the core storage, for in-process users.
  HRESULT get_VCLObject(int32_t* value) override;
  HRESULT get_IsThrowError(VARIANT_BOOL* value) override;
  HRESULT put_IsThrowError(VARIANT_BOOL value) override;
  HRESULT get_LastErrorMessage(QString* value) override;

private:
  //! A child of the class over the core storage.
  template <class I>
  HRESULT Child(const CLSID& clsid, I** value);

  // Destroyed in reverse: links and the handle go before the storage does.
  std::unique_ptr<mavArc::TmavArcIBStorage> core_;
  HandleRegistration handle_;
  StorageAnchor anchor_;
};

}  // namespace mav::mavarc
