#pragma once
// The non-periodic archive kind and its book that a storage owns. These are the operations the
// storage calls; the books load nothing yet, so an open storage has no archives.
#include <string>

#include "storage/arc_common.h"
#include "storage/list_reload_base.h"
#include "storage/list_template2.h"

namespace mavArc {

class TmavArcIBStorage;

//! An archive of non-periodic values (events, values by change, the operative logbook).
class TmavArcNoPeriodicArc {
public:
  virtual ~TmavArcNoPeriodicArc() = default;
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

class TmavArcListNoPeriodicArc : public TmavArcListArcBook<TmavArcNoPeriodicArc> {
public:
  explicit TmavArcListNoPeriodicArc(TmavArcIBStorage* storage)
      : TmavArcListArcBook(storage, "mavMODIFIED_NoPeriodicArcBook") {}
  //! A non-periodic archive's period text gives no period.
  bool GetPeriodOverStrPeriod(const std::string& text, TmavArcEnumTypePeriod& type, int& count) {
    for (int i = 0; i < getCount(); ++i) {
      if (Get(i)->getStrPeriod() != text) continue;
      type = tpNone;
      count = 0;
      return true;
    }
    return false;
  }
};

}  // namespace mavArc
