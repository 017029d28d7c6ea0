#pragma once
// A stand-in for the view control of mavArc, in a server library of its own that the tests
// register over the real class: it keeps the properties put by dispatch id, records every call
// in order and answers its dialogs as the test scripts them.
#include <functional>
#include <string>
#include <vector>

#include "automation/unknown.h"
#include "automation/variant.h"

namespace viewertest {

inline constexpr mav::com::IID IID_IFakeViewControl = mav::com::MakeGuid("{6A0E3C56-2B7D-4C0B-9E61-4F2B1B8D7A11}");

//! The test's side of one fake control.
struct IFakeViewControl : mav::com::IUnknown {
  static constexpr const mav::com::IID& Iid = IID_IFakeViewControl;
  //! The value of a property (empty when never put).
  virtual mav::com::Variant Value(mav::com::DISPID Id) = 0;
  //! Sets a property as the control itself would (no record).
  virtual void SetValue(mav::com::DISPID Id, const mav::com::Variant& Value) = 0;
  //! Raises OnPageChanging and, when allowed, takes the page; the permission sinks left.
  virtual bool ChangePage(int Page) = 0;
  //! The storage object bound by set_IStorage (no reference added).
  virtual mav::com::IUnknown* BoundStorage() = 0;

protected:
  ~IFakeViewControl() = default;
};

//! What the fake controls of the process do and did.
struct FakeViewScript {
  //! Results of the dialogs and the export.
  int EditConfigViewData2Result = 1;
  int EditConfigViewDataResult = 1;
  int ExportResult = 1;
  //! The export flag the export dialog hands back.
  bool ExportOpenFileOut = true;
  //! Called inside the dialogs, before they return.
  std::function<void(IFakeViewControl*)> OnDialog;
  //! "put <id> <value>", "get <id>", member names with their arguments, in call order.
  std::vector<std::string> Log;
  //! Controls alive.
  int Live = 0;
  //! Controls made so far (the caption of each is "Окно <n>").
  int Made = 0;
  //! The last control made (no reference).
  IFakeViewControl* Last = nullptr;
  void Reset() { *this = FakeViewScript(); }
};

using FakeViewScriptFn = FakeViewScript* (*)();

}  // namespace viewertest
