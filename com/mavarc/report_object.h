#pragma once
// The report object: a report template over the rows of up to six view-read objects, shown,
// prepared, printed, designed or exported to a spreadsheet; variables it does not answer go to
// the client through OnGetValue.
#include <memory>
#include <optional>

#include "report/report.h"
#include "object_base.h"
#include "viewcontrol/report_datasets.h"

namespace mav::mavarc {

//! The event numbers of the report's event interface.
enum ReportEvent : DISPID { evOnProgress = 201, evOnGetValue = 202 };

class TmavArcCustomReportImpl final : public CoClassObject<ImavArcReport, ImavArcReportDefaults> {
public:
  TmavArcCustomReportImpl();

  HRESULT ShowReport(VARIANT_BOOL ClearLastReport) override;
  HRESULT get_TemplateFile(QString* Value) override;
  HRESULT put_TemplateFile(const QString& Value) override;
  HRESULT DesignReport() override;
  HRESULT Print() override;
  HRESULT get_PeriodicAnalogViewRead(ImavArcPeriodicAnalogViewRead** Value) override;
  HRESULT put_PeriodicAnalogViewRead(ImavArcPeriodicAnalogViewRead* Value) override;
  HRESULT get_PeriodicCounterViewRead(ImavArcPeriodicCounterViewRead** Value) override;
  HRESULT put_PeriodicCounterViewRead(ImavArcPeriodicCounterViewRead* Value) override;
  HRESULT get_EventViewRead(ImavArcEventViewRead** Value) override;
  HRESULT put_EventViewRead(ImavArcEventViewRead* Value) override;
  HRESULT get_NoPeriodicAnalogViewRead(ImavArcNoPeriodicAnalogViewRead** Value) override;
  HRESULT put_NoPeriodicAnalogViewRead(ImavArcNoPeriodicAnalogViewRead* Value) override;
  HRESULT get_NoPeriodicCounterViewRead(ImavArcNoPeriodicCounterViewRead** Value) override;
  HRESULT put_NoPeriodicCounterViewRead(ImavArcNoPeriodicCounterViewRead* Value) override;
  HRESULT get_LogBookOGViewRead(ImavArcLogBookOGViewRead** Value) override;
  HRESULT put_LogBookOGViewRead(ImavArcLogBookOGViewRead* Value) override;
  HRESULT PrepareReport(VARIANT_BOOL ClearLastReport) override;
  HRESULT ExportToXLS(const QString& fileName, VARIANT_BOOL Pictures, VARIANT_BOOL PageBreaks, VARIANT_BOOL WYSIWYG,
                      VARIANT_BOOL AsText, VARIANT_BOOL Background, VARIANT_BOOL OpenExcelAfterExport) override;

  //! A view-read object kept without a reference: the interface as put and its core's handle.
  struct WeakReader {
    IDispatch* object = nullptr;
    int32_t handle = 0;
    //! The core reader while the object lives; null once it is released.
    mavArc::TmavArcViewRead* Core() const;
  };

private:
  ~TmavArcCustomReportImpl() override;

  // The six readers, resolved at every use.
  class Readers : public mavArc::TmavReportReaderSource {
  public:
    mavArc::TmavArcPeriodicAnalogViewRead* PeriodicAnalog() const override;
    mavArc::TmavArcPeriodicCounterViewRead* PeriodicCounter() const override;
    mavArc::TmavArcEventViewRead* Event() const override;
    mavArc::TmavArcNoPeriodicAnalogViewRead* NoPeriodicAnalog() const override;
    mavArc::TmavArcNoPeriodicCounterViewRead* NoPeriodicCounter() const override;
    mavArc::TmavArcLogBookOGViewRead* LogBookOG() const override;
    WeakReader kinds[6];
  };

  template <class I>
  HRESULT GetReader(int kind, I** Value);
  template <class I>
  HRESULT PutReader(int kind, I* Value);
  //! Loads TemplateFile (an empty name keeps the report as it was); the users' text of a file
  //! that does not load, where a missing file is no fault for design.
  std::optional<QString> LoadTemplate(bool forDesign);
  void RelayVariable(const QString& Name, mav::report::Value& Value);
  //! Why the last build failed, in the users' words.
  QString NotBuiltText() const;

  QString templateFile_;
  Readers readers_;
  // The report goes before the datasets it walks.
  std::unique_ptr<mavArc::TmavReportDatasets> datasets_;
  std::unique_ptr<mav::report::Report> report_;
};

}  // namespace mav::mavarc
