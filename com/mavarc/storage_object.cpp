#include "storage_object.h"

#include "storage/ib_storage.h"

namespace mav::mavarc {

TmavArcCustomStorageImpl::TmavArcCustomStorageImpl()
    : CoClassObject(CLASS_mavArcCustomStorage),
      core_(std::make_unique<mavArc::TmavArcIBStorage>()),
      handle_(core_.get(), HandleKind::Storage),
      anchor_(core_.get()) {
  core_->setAutoReloadObjects(false);
}

TmavArcCustomStorageImpl::~TmavArcCustomStorageImpl() = default;

template <class I>
HRESULT TmavArcCustomStorageImpl::Child(const CLSID& clsid, I** value) {
  return Member([&] {
    if (!value) return E_POINTER;
    ChildHandover handover;
    handover.Storage = StorageLink::Of(core_.get());
    return CreateChild(clsid, std::move(handover), value);
  });
}

HRESULT TmavArcCustomStorageImpl::get_ListPar(ImavArcListPar** value) { return Child(CLASS_mavArcListPar, value); }
HRESULT TmavArcCustomStorageImpl::get_ListNoPeriodicArc(ImavArcListNoPeriodicArc** value) {
  return Child(CLASS_mavArcListNoPeriodicArc, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListEventStates(ImavArcListEventStates** value) {
  return Child(CLASS_mavArcListEventStates, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListTasks(ImavArcListTasks** value) {
  return Child(CLASS_mavArcListTasks, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListReadConfigStd(ImavArcListReadConfigStd** value) {
  return Child(CLASS_mavArcListReadConfigStd, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListReadConfigExt(ImavArcListReadConfigExt** value) {
  return Child(CLASS_mavArcListReadConfigExt, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListPeriodicArc(ImavArcListPeriodicArc** value) {
  return Child(CLASS_mavArcListPeriodicArc, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListAliases(ImavArcListAliases** value) {
  return Child(CLASS_mavArcListAliases, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListReadConfigExt2(ImavArcListReadConfigExt2** value) {
  return Child(CLASS_mavArcListReadConfigExt2, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListReadConfigStg(ImavArcListReadConfigStg** value) {
  return Child(CLASS_mavArcListReadConfigStg, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListViewGroup(ImavArcListViewGroup** value) {
  return Child(CLASS_mavArcListViewGroup, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListCategoryLogBookOG(ImavArcListCategoryLogBookOG** value) {
  return Child(CLASS_mavArcListCategoryLogBookOG, value);
}
HRESULT TmavArcCustomStorageImpl::get_ListCodeError(ImavArcListCodeError** value) {
  return Child(CLASS_mavArcListCodeError, value);
}
HRESULT TmavArcCustomStorageImpl::get_ConfigStorage(ImavArcConfigStorage** value) {
  return Child(CLASS_mavArcConfigStorage, value);
}

HRESULT TmavArcCustomStorageImpl::get_VCLObject(int32_t* value) {
  return Member([&] {
    if (!value) return E_POINTER;
    *value = handle_.Handle();
    return S_OK;
  });
}

HRESULT TmavArcCustomStorageImpl::get_IsThrowError(VARIANT_BOOL* value) {
  return Member([&] {
    if (!value) return E_POINTER;
    *value = core_->IsThrowError ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT TmavArcCustomStorageImpl::put_IsThrowError(VARIANT_BOOL value) {
  return Member([&] { core_->IsThrowError = value != 0; });
}

HRESULT TmavArcCustomStorageImpl::get_LastErrorMessage(QString* value) {
  return Member([&] {
    if (!value) return E_POINTER;
    *value = QString::fromStdString(core_->LastErrorMessage);
    return S_OK;
  });
}

}  // namespace mav::mavarc
