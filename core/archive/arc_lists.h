#pragma once
// The periodic archive kind and its book as the storage calls them; the book loads nothing yet.
#include <string>

#include "storage/arc_common.h"
#include "storage/list_reload_base.h"
#include "storage/list_template2.h"

namespace mavArc {

class TmavArcIBStorage;

//! An archive of periodic values.
class TmavArcPeriodicArc {
public:
  virtual ~TmavArcPeriodicArc() = default;
  //! The kind of archive.
  virtual TmavArcEnumTypeArc get_TypeArc() const { return taNone; }
  virtual void StartWriteData() {}
  virtual void StopWriteData() {}
  virtual void RestoreConnect() {}
  //! The storage's data tables changed: the archive's table lists refill at their next use.
  virtual void DoModifiedListTables() {}
  //! Readers of the archive read everything again.
  virtual void DoReloadData() {}
  //! Recorder mode of the archive.
  virtual void setRecorderMode(bool value) { RecorderMode = value; }
  //! The archive's period as text for people.
  virtual std::string getStrPeriod() const { return ""; }
  //! The archive's period.
  virtual TmavArcEnumTypePeriod getTypePeriod() const { return tpNone; }
  virtual int getPeriod() const { return 0; }
  bool RecorderMode = false;
  //! Its data changed: readers read again.
  virtual void DoModifiedData() {}
};

//! Common shape of the two archive books.
template <class TArc>
class TmavArcListArcBook : public mavListTemplate2::TmavListTemplate2<TArc>, public TmavArcListReloadBase {
public:
  TmavArcListArcBook(TmavArcIBStorage* storage, const std::string& eventName)
      : mavListTemplate2::TmavListTemplate2<TArc>(true, {}, false), TmavArcListReloadBase(eventName), Storage(storage) {}

  void Reload() override {
    this->Clear();
    NeedsLoad = false;
    Modified = false;
  }
  void ClearItems() override { this->Clear(); }
  //! Starts the writing of every archive, last first.
  void StartWriteData() {
    for (int i = this->getCount() - 1; i >= 0; --i) this->Get(i)->StartWriteData();
  }
  //! Stops the writing of every archive, last first.
  void StopWriteData() {
    for (int i = this->getCount() - 1; i >= 0; --i) this->Get(i)->StopWriteData();
  }
  //! Tells every archive that the connection is back, last first.
  void RestoreConnect() {
    for (int i = this->getCount() - 1; i >= 0; --i) this->Get(i)->RestoreConnect();
  }

protected:
  TmavArcIBStorage* Storage;
};

class TmavArcListPeriodicArc : public TmavArcListArcBook<TmavArcPeriodicArc> {
public:
  explicit TmavArcListPeriodicArc(TmavArcIBStorage* storage)
      : TmavArcListArcBook(storage, "mavMODIFIED_PeriodicArcBook") {}
  //! The period of the first archive whose period text is the text.
  bool GetPeriodOverStrPeriod(const std::string& text, TmavArcEnumTypePeriod& type, int& count) {
    for (int i = 0; i < getCount(); ++i) {
      if (Get(i)->getStrPeriod() != text) continue;
      type = Get(i)->getTypePeriod();
      count = Get(i)->getPeriod();
      return true;
    }
    return false;
  }
};

}  // namespace mavArc
