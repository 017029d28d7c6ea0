#pragma once
// The classes of the library. Their members land with the objects' own work; until then a member
// answers E_NOTIMPL, and an object a client created directly instead of through its parent
// answers E_FAIL.
#include "object_base.h"

namespace mav::mavarc {

// Lists of the storage's books and of their items' sublists.
class TmavArcListParImpl final : public ListObject<ImavArcListPar, ImavArcListParDefaults> {
public:
  TmavArcListParImpl() : ListObject(CLASS_mavArcListPar) {}
};
class TmavArcListNoPeriodicArcImpl final : public ListObject<ImavArcListNoPeriodicArc, ImavArcListNoPeriodicArcDefaults> {
public:
  TmavArcListNoPeriodicArcImpl() : ListObject(CLASS_mavArcListNoPeriodicArc) {}
};
class TmavArcListEventStatesImpl final : public ListObject<ImavArcListEventStates, ImavArcListEventStatesDefaults> {
public:
  TmavArcListEventStatesImpl() : ListObject(CLASS_mavArcListEventStates) {}
};
class TmavArcListEventRefStatesImpl final : public ListObject<ImavArcListEventRefStates, ImavArcListEventRefStatesDefaults> {
public:
  TmavArcListEventRefStatesImpl() : ListObject(CLASS_mavArcListEventRefStates) {}
};
class TmavArcListTasksImpl final : public ListObject<ImavArcListTasks, ImavArcListTasksDefaults> {
public:
  TmavArcListTasksImpl() : ListObject(CLASS_mavArcListTasks) {}
};
class TmavArcListPeriodicArcImpl final : public ListObject<ImavArcListPeriodicArc, ImavArcListPeriodicArcDefaults> {
public:
  TmavArcListPeriodicArcImpl() : ListObject(CLASS_mavArcListPeriodicArc) {}
};
class TmavArcListReadConfigStdImpl final : public ListObject<ImavArcListReadConfigStd, ImavArcListReadConfigStdDefaults> {
public:
  TmavArcListReadConfigStdImpl() : ListObject(CLASS_mavArcListReadConfigStd) {}
};
class TmavArcListReadConfigExtImpl final : public ListObject<ImavArcListReadConfigExt, ImavArcListReadConfigExtDefaults> {
public:
  TmavArcListReadConfigExtImpl() : ListObject(CLASS_mavArcListReadConfigExt) {}
};
class TmavArcListReadConfigExtParImpl final : public ListObject<ImavArcListReadConfigExtPar, ImavArcListReadConfigExtParDefaults> {
public:
  TmavArcListReadConfigExtParImpl() : ListObject(CLASS_mavArcListReadConfigExtPar) {}
};
class TmavArcListReadConfigExt2Impl final : public ListObject<ImavArcListReadConfigExt2, ImavArcListReadConfigExt2Defaults> {
public:
  TmavArcListReadConfigExt2Impl() : ListObject(CLASS_mavArcListReadConfigExt2) {}
};
class TmavArcListReadConfigExt2ParImpl final : public ListObject<ImavArcListReadConfigExt2Par, ImavArcListReadConfigExt2ParDefaults> {
public:
  TmavArcListReadConfigExt2ParImpl() : ListObject(CLASS_mavArcListReadConfigExt2Par) {}
};
class TmavArcListReadConfigStgImpl final : public ListObject<ImavArcListReadConfigStg, ImavArcListReadConfigStgDefaults> {
public:
  TmavArcListReadConfigStgImpl() : ListObject(CLASS_mavArcListReadConfigStg) {}
};
class TmavArcListReadConfigStgArcImpl final : public ListObject<ImavArcListReadConfigStgArc, ImavArcListReadConfigStgArcDefaults> {
public:
  TmavArcListReadConfigStgArcImpl() : ListObject(CLASS_mavArcListReadConfigStgArc) {}
};
class TmavArcListReadConfigStgParImpl final : public ListObject<ImavArcListReadConfigStgPar, ImavArcListReadConfigStgParDefaults> {
public:
  TmavArcListReadConfigStgParImpl() : ListObject(CLASS_mavArcListReadConfigStgPar) {}
};
class TmavArcListViewGroupImpl final : public ListObject<ImavArcListViewGroup, ImavArcListViewGroupDefaults> {
public:
  TmavArcListViewGroupImpl() : ListObject(CLASS_mavArcListViewGroup) {}
};
class TmavArcListViewGroupRefParImpl final : public ListObject<ImavArcListViewGroupRefPar, ImavArcListViewGroupRefParDefaults> {
public:
  TmavArcListViewGroupRefParImpl() : ListObject(CLASS_mavArcListViewGroupRefPar) {}
};
class TmavArcListViewGroupRefParReadImpl final : public ListObject<ImavArcListViewGroupRefParRead, ImavArcListViewGroupRefParReadDefaults> {
public:
  TmavArcListViewGroupRefParReadImpl() : ListObject(CLASS_mavArcListViewGroupRefParRead) {}
};
class TmavArcListCategoryLogBookOGImpl final : public ListObject<ImavArcListCategoryLogBookOG, ImavArcListCategoryLogBookOGDefaults> {
public:
  TmavArcListCategoryLogBookOGImpl() : ListObject(CLASS_mavArcListCategoryLogBookOG) {}
};
class TmavArcListCodeErrorImpl final : public ListObject<ImavArcListCodeError, ImavArcListCodeErrorDefaults> {
public:
  TmavArcListCodeErrorImpl() : ListObject(CLASS_mavArcListCodeError) {}
};
//! The alias list has no connection point, although the type library names an event interface.
class TmavArcListAliasesImpl final : public ListObject<ImavArcListAliases, ImavArcListAliasesDefaults> {
public:
  TmavArcListAliasesImpl() : ListObject(CLASS_mavArcListAliases, false) {}
};

// Archives and the configuration of a storage.
class TmavArcNoPeriodicArcImpl final : public ChildObject<ImavArcNoPeriodicArc, ImavArcNoPeriodicArcDefaults> {
public:
  TmavArcNoPeriodicArcImpl() : ChildObject(CLASS_mavArcNoPeriodicArc) {}
};
class TmavArcPeriodicArcImpl final : public ChildObject<ImavArcPeriodicArc, ImavArcPeriodicArcDefaults> {
public:
  TmavArcPeriodicArcImpl() : ChildObject(CLASS_mavArcPeriodicArc) {}
};
class TmavArcConfigStorageImpl final : public ChildObject<ImavArcConfigStorage, ImavArcConfigStorageDefaults> {
public:
  TmavArcConfigStorageImpl() : ChildObject(CLASS_mavArcConfigStorage) {}
};

// View reads, the view control and the report: made by clients.
class TmavArcCustomPeriodicAnalogViewReadImpl final : public CoClassObject<ImavArcPeriodicAnalogViewRead, ImavArcPeriodicAnalogViewReadDefaults> {
public:
  TmavArcCustomPeriodicAnalogViewReadImpl() : CoClassObject(CLASS_mavArcCustomPeriodicAnalogViewRead) {}
};
class TmavArcCustomPeriodicCounterViewReadImpl final : public CoClassObject<ImavArcPeriodicCounterViewRead, ImavArcPeriodicCounterViewReadDefaults> {
public:
  TmavArcCustomPeriodicCounterViewReadImpl() : CoClassObject(CLASS_mavArcCustomPeriodicCounterViewRead) {}
};
class TmavArcCustomEventViewReadImpl final : public CoClassObject<ImavArcEventViewRead, ImavArcEventViewReadDefaults> {
public:
  TmavArcCustomEventViewReadImpl() : CoClassObject(CLASS_mavArcCustomEventViewRead) {}
};
class TmavArcCustomNoPeriodicAnalogViewReadImpl final : public CoClassObject<ImavArcNoPeriodicAnalogViewRead, ImavArcNoPeriodicAnalogViewReadDefaults> {
public:
  TmavArcCustomNoPeriodicAnalogViewReadImpl() : CoClassObject(CLASS_mavArcCustomNoPeriodicAnalogViewRead) {}
};
class TmavArcCustomNoPeriodicCounterViewReadImpl final : public CoClassObject<ImavArcNoPeriodicCounterViewRead, ImavArcNoPeriodicCounterViewReadDefaults> {
public:
  TmavArcCustomNoPeriodicCounterViewReadImpl() : CoClassObject(CLASS_mavArcCustomNoPeriodicCounterViewRead) {}
};
class TmavArcCustomLogBookOGViewReadImpl final : public CoClassObject<ImavArcLogBookOGViewRead, ImavArcLogBookOGViewReadDefaults> {
public:
  TmavArcCustomLogBookOGViewReadImpl() : CoClassObject(CLASS_mavArcCustomLogBookOGViewRead) {}
};
class TmavArcCustomViewXImpl final : public CoClassObject<ImavArcViewX, ImavArcViewXDefaults> {
public:
  TmavArcCustomViewXImpl() : CoClassObject(CLASS_mavArcCustomViewX) {}
};
class TmavArcCustomReportImpl final : public CoClassObject<ImavArcReport, ImavArcReportDefaults> {
public:
  TmavArcCustomReportImpl() : CoClassObject(CLASS_mavArcCustomReport) {}
};

}  // namespace mav::mavarc
