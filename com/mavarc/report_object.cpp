/*
 * Runs a report template over the view-read objects a client puts in, and shows, designs,
 * prepares, prints or exports the result. Putters fill slots in readers_, and the datasets, built
 * over that same object, reach the live readers through it when the report runs. Showing,
 * designing, preparing and exporting first go through LoadTemplate and stop with a refusal if it
 * returns a text. Print loads and builds nothing, so it needs pages left by an earlier build.
 * While a report runs, its variables go to the readers first and then to the client's event sink.
 */
#include "report_object.h"

#include <QFileInfo>

#include "archive/no_periodic_view_read.h"
#include "archive/periodic_view_read.h"
#include "report/exports.h"
#include "automation/application_context.h"
#include "automation/handle_table.h"

namespace mav::mavarc {

namespace {

// The values 0 to 5 index Readers::kinds, which has six elements, so a new kind needs a larger
// array as well.
enum Kind { kPeriodicAnalog, kPeriodicCounter, kEvent, kNoPeriodicAnalog, kNoPeriodicCounter, kLogBookOG };

// A value a sink left, as the report takes it.
mav::report::Value FromVariant(const Variant& from) {
  using mav::report::Value;
  // Takes the value behind a by-reference variant, so the switch sees plain types.
  const Variant v = from.Dereferenced();
  switch (v.Type()) {
    case VT_EMPTY: return {};
    case VT_BOOL: return Value::Bool(v.AsBool());
    case VT_I2: return Value::Integer(v.AsI2());
    case VT_I4: return Value::Integer(v.AsI4());
    case VT_R8: return Value::Double(v.AsR8());
    // An automation date is a double counting days from 30 December 1899, hence AsR8: 1.5 is noon
    // on 31 December 1899.
    case VT_DATE: return Value::Date(v.AsR8());
    case VT_BSTR: return Value::String(v.AsBstr());
    default: break;
  }
  // Types without a case of their own go to the report as text; if the conversion fails, the
  // report gets an empty value.
  Variant text;
  if (v.ChangeType(VT_BSTR, text) == S_OK) return Value::String(text.AsBstr());
  return {};
}

}  // namespace

// The stored pointer is only compared with null and never followed, because the object may already
// be gone; the handle table decides whether the reader still exists.
mavArc::TmavArcViewRead* TmavArcCustomReportImpl::WeakReader::Core() const {
  if (!object) return nullptr;
  return HandleTable::Resolve<mavArc::TmavArcViewRead>(handle, HandleKind::ViewRead);
}

// The cast yields null for an empty slot, a released reader and a reader of another class alike,
// so callers have one case to test. The five methods below work the same way.
mavArc::TmavArcPeriodicAnalogViewRead* TmavArcCustomReportImpl::Readers::PeriodicAnalog() const {
  return dynamic_cast<mavArc::TmavArcPeriodicAnalogViewRead*>(kinds[kPeriodicAnalog].Core());
}
mavArc::TmavArcPeriodicCounterViewRead* TmavArcCustomReportImpl::Readers::PeriodicCounter() const {
  return dynamic_cast<mavArc::TmavArcPeriodicCounterViewRead*>(kinds[kPeriodicCounter].Core());
}
mavArc::TmavArcEventViewRead* TmavArcCustomReportImpl::Readers::Event() const {
  return dynamic_cast<mavArc::TmavArcEventViewRead*>(kinds[kEvent].Core());
}
mavArc::TmavArcNoPeriodicAnalogViewRead* TmavArcCustomReportImpl::Readers::NoPeriodicAnalog() const {
  return dynamic_cast<mavArc::TmavArcNoPeriodicAnalogViewRead*>(kinds[kNoPeriodicAnalog].Core());
}
mavArc::TmavArcNoPeriodicCounterViewRead* TmavArcCustomReportImpl::Readers::NoPeriodicCounter() const {
  return dynamic_cast<mavArc::TmavArcNoPeriodicCounterViewRead*>(kinds[kNoPeriodicCounter].Core());
}
mavArc::TmavArcLogBookOGViewRead* TmavArcCustomReportImpl::Readers::LogBookOG() const {
  return dynamic_cast<mavArc::TmavArcLogBookOGViewRead*>(kinds[kLogBookOG].Core());
}

// readers_ is declared before datasets_, so it is already constructed when it is passed to the
// datasets here; keep that member order.
TmavArcCustomReportImpl::TmavArcCustomReportImpl()
    : CoClassObject(CLASS_mavArcCustomReport),
      datasets_(std::make_unique<mavArc::TmavReportDatasets>(readers_, mavArc::TmavReportPolicy::ReportObject())),
      report_(std::make_unique<mav::report::Report>()) {
  datasets_->AddTo(*report_);
  report_->SetConvertNulls(false);
  report_->SetVariableHandler([this](const QString& name, mav::report::Value& value) {
    // The client is asked only for names the readers do not answer.
    if (!mavArc::mavReportReaderVariable(readers_, name, value)) RelayVariable(name, value);
  });
}

TmavArcCustomReportImpl::~TmavArcCustomReportImpl() = default;

// The sink writes its answer into a local variant passed by reference. An empty string leaves
// Value as the report supplied it; other answers replace it, and an empty variant turns it into an
// empty value.
void TmavArcCustomReportImpl::RelayVariable(const QString& Name, mav::report::Value& Value) {
  Variant answer;
  Raise(evOnGetValue, {Variant::Bstr(Name), Variant::ByRefVariant(&answer)});
  if (answer.Type() == VT_BSTR && answer.AsBstr().isEmpty()) return;
  Value = FromVariant(answer);
}

// Returns nullopt on success, otherwise the text to refuse with. For a name whose file does not
// exist, a build is refused, while design goes on with what the report already holds; a file that
// exists but does not load stops both.
std::optional<QString> TmavArcCustomReportImpl::LoadTemplate(bool forDesign) {
  // A build never goes on with the last template: only the designer opens over it, for a file
  // not made yet.
  if (!templateFile_.isEmpty() && !report_->LoadFromFile(templateFile_) &&
      (!forDesign || QFileInfo(templateFile_).isFile()))
    return mav::report::TemplateNotLoadedText(templateFile_, report_->LastError());
  // Set again after the load, so the setting holds whatever the template brought with it.
  report_->SetConvertNulls(false);
  report_->SetDesignerOpenDir(QFileInfo(templateFile_).absolutePath());
  // Runs even when the name is empty and nothing was loaded, so the periodic fields are rebuilt
  // before each build or design.
  datasets_->RebuildPeriodicFields();
  return std::nullopt;
}

// Reads the report's latest error, so call it right after the failed build, before another report
// call can change it.
QString TmavArcCustomReportImpl::NotBuiltText() const {
  return QStringLiteral("Отчёт не построен: ") + report_->LastError();
}

HRESULT TmavArcCustomReportImpl::ShowReport(VARIANT_BOOL ClearLastReport) {
  return Member([&]() -> HRESULT {
    if (const auto fault = LoadTemplate(false)) return Refuse(*fault);
    // Comparing with VARIANT_FALSE takes any nonzero flag as true, so a client passing 1 gets the
    // same as VARIANT_TRUE, which is -1.
    if (!report_->ShowReport(ClearLastReport != VARIANT_FALSE, ApplicationContext::DialogParent()))
      return Refuse(NotBuiltText());
    return S_OK;
  });
}

HRESULT TmavArcCustomReportImpl::get_TemplateFile(QString* Value) {
  if (!Value) return E_POINTER;
  *Value = templateFile_;
  return S_OK;
}

HRESULT TmavArcCustomReportImpl::put_TemplateFile(const QString& Value) {
  // Only stores the name; a bad path shows up at the next show, prepare, design or export.
  templateFile_ = Value;
  return S_OK;
}

HRESULT TmavArcCustomReportImpl::DesignReport() {
  return Member([&]() -> HRESULT {
    if (const auto fault = LoadTemplate(true)) return Refuse(*fault);
    report_->DesignReport(ApplicationContext::DialogParent());
    return S_OK;
  });
}

HRESULT TmavArcCustomReportImpl::Print() {
  return Member([&]() -> HRESULT {
    // Pages come from the last build, so a template name put since then has no effect on what is
    // printed.
    if (report_->PreparedPages().empty()) return Refuse(QStringLiteral("Отчёт не построен: печатать нечего"));
    // The print dialog cancelled or the printer refused.
    if (!report_->Print(ApplicationContext::DialogParent())) return Refuse(QStringLiteral("Отчёт не напечатан"));
    return S_OK;
  });
}

HRESULT TmavArcCustomReportImpl::PrepareReport(VARIANT_BOOL ClearLastReport) {
  return Member([&]() -> HRESULT {
    if (const auto fault = LoadTemplate(false)) return Refuse(*fault);
    if (!report_->PrepareReport(ClearLastReport != VARIANT_FALSE)) return Refuse(NotBuiltText());
    return S_OK;
  });
}

HRESULT TmavArcCustomReportImpl::ExportToXLS(const QString& fileName, VARIANT_BOOL Pictures, VARIANT_BOOL PageBreaks,
                                             VARIANT_BOOL WYSIWYG, VARIANT_BOOL AsText, VARIANT_BOOL Background,
                                             VARIANT_BOOL OpenExcelAfterExport) {
  return Member([&]() -> HRESULT {
    if (const auto fault = LoadTemplate(false)) return Refuse(*fault);
    // Always builds afresh with the clear flag on, whatever an earlier PrepareReport was given.
    if (!report_->PrepareReport(true)) return Refuse(NotBuiltText());
    // A reference to the report's own options, so these values stay set after the call, and fields
    // not assigned here keep what they held.
    mav::report::XlsxOptions& xlsx = report_->Exports().xlsx;
    xlsx.fileName = fileName;
    xlsx.pictures = Pictures != VARIANT_FALSE;
    xlsx.pageBreaks = PageBreaks != VARIANT_FALSE;
    xlsx.wysiwyg = WYSIWYG != VARIANT_FALSE;
    xlsx.asText = AsText != VARIANT_FALSE;
    xlsx.background = Background != VARIANT_FALSE;
    xlsx.showProgress = true;
    xlsx.openAfterExport = OpenExcelAfterExport != VARIANT_FALSE;
    // A file that could not be written is a failure, not a success.
    if (!mav::report::ExportXlsx(report_->PreparedPages(), xlsx))
      return Refuse(QStringLiteral("Не удалось записать файл \"%1\"").arg(fileName));
    return S_OK;
  });
}

// An empty slot is not an error: the caller gets S_OK and a null pointer. Otherwise the caller
// owns the added reference and must release it.
template <class I>
HRESULT TmavArcCustomReportImpl::GetReader(int kind, I** Value) {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  const WeakReader& reader = readers_.kinds[kind];
  // A released object is not touched: it counts as never put.
  if (reader.Core()) {
    // The slot holds a plain IDispatch pointer, so this cast is right only if the same kind was
    // put with the same interface I.
    auto* object = static_cast<I*>(reader.object);
    object->AddRef();
    *Value = object;
  }
  return S_OK;
}

// Takes no reference, so the client must keep the reader alive for as long as the report needs it.
// Null empties the slot.
template <class I>
HRESULT TmavArcCustomReportImpl::PutReader(int kind, I* Value) {
  return Member([&] {
    WeakReader reader;
    if (Value) {
      int32_t handle = 0;
      // A failed call may leave anything in handle, so it is reset to 0.
      if (Value->get_VCLObject(&handle) != S_OK) handle = 0;
      reader.object = Value;
      reader.handle = handle;
    }
    // Pointer and handle are replaced together and last, so a slot never pairs one object with
    // another's handle.
    readers_.kinds[kind] = reader;
  });
}

// Each getter and putter pair must name the same kind and interface, since GetReader casts on the
// strength of that match.
HRESULT TmavArcCustomReportImpl::get_PeriodicAnalogViewRead(ImavArcPeriodicAnalogViewRead** Value) {
  return GetReader(kPeriodicAnalog, Value);
}
HRESULT TmavArcCustomReportImpl::put_PeriodicAnalogViewRead(ImavArcPeriodicAnalogViewRead* Value) {
  return PutReader(kPeriodicAnalog, Value);
}
HRESULT TmavArcCustomReportImpl::get_PeriodicCounterViewRead(ImavArcPeriodicCounterViewRead** Value) {
  return GetReader(kPeriodicCounter, Value);
}
HRESULT TmavArcCustomReportImpl::put_PeriodicCounterViewRead(ImavArcPeriodicCounterViewRead* Value) {
  return PutReader(kPeriodicCounter, Value);
}
HRESULT TmavArcCustomReportImpl::get_EventViewRead(ImavArcEventViewRead** Value) { return GetReader(kEvent, Value); }
HRESULT TmavArcCustomReportImpl::put_EventViewRead(ImavArcEventViewRead* Value) { return PutReader(kEvent, Value); }
HRESULT TmavArcCustomReportImpl::get_NoPeriodicAnalogViewRead(ImavArcNoPeriodicAnalogViewRead** Value) {
  return GetReader(kNoPeriodicAnalog, Value);
}
HRESULT TmavArcCustomReportImpl::put_NoPeriodicAnalogViewRead(ImavArcNoPeriodicAnalogViewRead* Value) {
  return PutReader(kNoPeriodicAnalog, Value);
}
HRESULT TmavArcCustomReportImpl::get_NoPeriodicCounterViewRead(ImavArcNoPeriodicCounterViewRead** Value) {
  return GetReader(kNoPeriodicCounter, Value);
}
HRESULT TmavArcCustomReportImpl::put_NoPeriodicCounterViewRead(ImavArcNoPeriodicCounterViewRead* Value) {
  return PutReader(kNoPeriodicCounter, Value);
}
HRESULT TmavArcCustomReportImpl::get_LogBookOGViewRead(ImavArcLogBookOGViewRead** Value) {
  return GetReader(kLogBookOG, Value);
}
// For example, putting null here resets slot 5, after which LogBookOG() returns null and the
// getter hands out null with S_OK.
HRESULT TmavArcCustomReportImpl::put_LogBookOGViewRead(ImavArcLogBookOGViewRead* Value) {
  return PutReader(kLogBookOG, Value);
}

}  // namespace mav::mavarc
