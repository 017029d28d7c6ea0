#pragma once
// "Очистка данных хранилища" and "Экспорт данных хранилища": archive data of an open storage
// chosen by time, archives and parameters, deleted or copied into another storage.
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "admin/alias_forms.h"
#include "admin/dialog_frame.h"
#include "catalogue/par_book.h"
#include "platform/datetime.h"
#include "storage/arc_base.h"

namespace mavArc {

class TmavArcIBStorage;

//! What both dialogs share: the four lists, the archive and parameter choice and the held reloads.
class TmavArcDataRangeForm : public TmavArcDialog {
  Q_OBJECT
public:
  ~TmavArcDataRangeForm() override;

  void cbAllArcClick();
  void cbCustomArcClick();
  void btnSelectArcClick();
  void cbAllParClick();
  void cbCustomParClick();
  void btnSelectParClick();

  TmavArcListParTemplate* AllPars() { return &ListAllPar; }
  TmavArcListParTemplate* ChosenPars() { return &ListPar; }
  TmavArcListArcTemplate* AllArcs() { return &ListAllArc; }
  TmavArcListArcTemplate* ChosenArcs() { return &ListArc; }

  QRadioButton* rbDateAll;  // "В соответствии с временем хранения для архива" or "За всё время"
  QRadioButton* cbDateCustom;
  QRadioButton* cbAllArc;
  QRadioButton* cbCustomArc;
  QPushButton* btnSelectArc;
  QRadioButton* cbAllPar;
  QRadioButton* cbCustomPar;
  QPushButton* btnSelectPar;
  QPushButton* btnOK;
  QPushButton* btnCancel;

protected:
  //! Impossible ends the warnings of an empty storage; the date fields go into DateSlot.
  TmavArcDataRangeForm(TmavArcIBStorage* Storage, const QString& FirstRadio, const QString& Impossible, bool& Ok,
                       QWidget* parent);
  //! The lists chosen by the radio buttons.
  TmavArcListArcTemplate* ArcsToUse() { return cbAllArc->isChecked() ? &ListAllArc : &ListArc; }
  TmavArcListParTemplate* ParsToUse() { return cbAllPar->isChecked() ? &ListAllPar : &ListPar; }
  virtual void EnableDates(bool On) = 0;
  QWidget* TopPanel;
  QHBoxLayout* DateSlot;

  TmavArcIBStorage* Storage;

private:
  void FillArcs();
  void FillPars();
  TmavArcListParTemplate ListAllPar{false};
  TmavArcListParTemplate ListPar{false};
  TmavArcListArcTemplate ListAllArc{false};
  TmavArcListArcTemplate ListArc{false};
};

class TfrmClearDataForm : public TmavArcDataRangeForm {
  Q_OBJECT
public:
  //! Ok tells whether the dialog can be shown (false, after a warning, for an empty storage).
  TfrmClearDataForm(TmavArcIBStorage* Storage, bool& Ok, QWidget* parent = nullptr);
  void btnOKClick();

  QRadioButton* cbDateFromArcBook;
  QDateEdit* cbBeginDate;
  QDateEdit* cbEndDate;

protected:
  void EnableDates(bool On) override;
};

class TfrmExportDataStorage : public TmavArcDataRangeForm {
  Q_OBJECT
public:
  TfrmExportDataStorage(TmavArcIBStorage* Storage, bool& Ok, QWidget* parent = nullptr);
  ~TfrmExportDataStorage() override;
  void btnOKClick();
  void btnNewStorageClick();
  TmavArcIBStorage* Destination() { return Dest.get(); }

  QRadioButton* cbDateAll;
  QDateTimeEdit* cbBeginDate;
  QDateTimeEdit* cbEndDate;
  QPushButton* btnBeginNow;
  QPushButton* btnBeginToday;
  QPushButton* btnEndNow;
  QPushButton* btnEndToday;
  TmavArcAliasPopupEdit* edtAliasDest;
  QPushButton* btnNewStorage;

protected:
  void EnableDates(bool On) override;

private:
  std::unique_ptr<TmavArcIBStorage> Dest;
};

//! Dates of the dialogs as the storage's times (days since 1899-12-30) and back.
mav::TDateTime mavArcQDateTimeToDateTime(const QDateTime& Value);
QDateTime mavArcDateTimeToQDateTime(mav::TDateTime Value);

}  // namespace mavArc
