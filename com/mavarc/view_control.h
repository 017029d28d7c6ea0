#pragma once
// The view control "mavArc.mavArcView": its interface, the property-notify sinks, the events to
// the hosts' sinks, the storage it shows and the application window of the library.
#include "object_base.h"
#include "runtime/control.h"

namespace mavArc {
class TmavArcIBStorage;
}

namespace mav::mavarc {

class TmavArcCustomViewXImpl final : public CoClassObject<ImavArcViewX, ImavArcViewXDefaults>, public IControl {
public:
  TmavArcCustomViewXImpl();
  ~TmavArcCustomViewXImpl() override;

  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override;

  // IControl.
  QWidget* Widget() override;
  HRESULT GetPages(std::vector<CLSID>* pages) override;

  // Storage binding.
  HRESULT get_AliasName(QString* Value) override;
  HRESULT put_AliasName(const QString& Value) override;
  HRESULT get_IStorage(ImavArcStorage** Value) override;
  HRESULT set_IStorage(ImavArcStorage* Value) override;

  // Application window.
  HRESULT get_MainWindowHandle(int32_t* Value) override;
  HRESULT put_MainWindowHandle(int32_t Value) override;
  HRESULT RestoreMainWindowHandle() override;

  HRESULT Export(TmavArcEnumFormatExport typeFormat, const QString& fileName, VARIANT_BOOL OpenFileAfterExport) override;
  HRESULT get_FormatLabelAxisDateTime(QString* Value) override;
  HRESULT put_FormatLabelAxisDateTime(const QString& Value) override;

  // Members without effect: puts change nothing, gets give the zero value.
  HRESULT get_IsShowFilterPanel(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowFilterPanel(VARIANT_BOOL Value) override;
  HRESULT get_IsShowGroupByBox(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowGroupByBox(VARIANT_BOOL Value) override;
  HRESULT get_WidthLineGraphic(int16_t* Value) override;
  HRESULT put_WidthLineGraphic(int16_t Value) override;
  HRESULT get_GraphicsTypeSeriesPeriodicAnalog(TmavArcEnumGraphicsTypeSeries* Value) override;
  HRESULT put_GraphicsTypeSeriesPeriodicAnalog(TmavArcEnumGraphicsTypeSeries Value) override;
  HRESULT get_GraphicsTypeSeriesPeriodicCounter(TmavArcEnumGraphicsTypeSeries* Value) override;
  HRESULT put_GraphicsTypeSeriesPeriodicCounter(TmavArcEnumGraphicsTypeSeries Value) override;
  HRESULT get_ShowGraphicsGrid(TmavArcEnumShowGraphicsGrid* Value) override;
  HRESULT put_ShowGraphicsGrid(TmavArcEnumShowGraphicsGrid Value) override;
  HRESULT get_ColorBackGraphics(int32_t* Value) override;
  HRESULT put_ColorBackGraphics(int32_t Value) override;
  HRESULT get_IsShowGraphicsAxisCaption(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowGraphicsAxisCaption(VARIANT_BOOL Value) override;
  HRESULT get_ColumnsGroupingEvents(QString* Value) override;
  HRESULT put_ColumnsGroupingEvents(const QString& Value) override;
  HRESULT get_ColumnsGroupingNoPeriodicAnalogs(QString* Value) override;
  HRESULT put_ColumnsGroupingNoPeriodicAnalogs(const QString& Value) override;
  HRESULT get_ColumnsGroupingNoPeriodicCounters(QString* Value) override;
  HRESULT put_ColumnsGroupingNoPeriodicCounters(const QString& Value) override;
  HRESULT get_ColumnsGroupingLogBookOG(QString* Value) override;
  HRESULT put_ColumnsGroupingLogBookOG(const QString& Value) override;
  HRESULT get_ColumnsOrderEvents(QString* Value) override;
  HRESULT put_ColumnsOrderEvents(const QString& Value) override;
  HRESULT get_ColumnsOrderNoPeriodicAnalogs(QString* Value) override;
  HRESULT put_ColumnsOrderNoPeriodicAnalogs(const QString& Value) override;
  HRESULT get_ColumnsOrderNoPeriodicCounters(QString* Value) override;
  HRESULT put_ColumnsOrderNoPeriodicCounters(const QString& Value) override;
  HRESULT get_ColumnsOrderLogBookOG(QString* Value) override;
  HRESULT put_ColumnsOrderLogBookOG(const QString& Value) override;
  HRESULT get_ColumnsHiddenEvents(QString* Value) override;
  HRESULT put_ColumnsHiddenEvents(const QString& Value) override;
  HRESULT get_ColumnsHiddenNoPeriodicAnalogs(QString* Value) override;
  HRESULT put_ColumnsHiddenNoPeriodicAnalogs(const QString& Value) override;
  HRESULT get_ColumnsHiddenNoPeriodicCounters(QString* Value) override;
  HRESULT put_ColumnsHiddenNoPeriodicCounters(const QString& Value) override;
  HRESULT get_ColumnsHiddenLogBookOG(QString* Value) override;
  HRESULT put_ColumnsHiddenLogBookOG(const QString& Value) override;
  HRESULT get_ColumnsConfigEvents(QString* Value) override;
  HRESULT put_ColumnsConfigEvents(const QString& Value) override;
  HRESULT get_ColumnsConfigNoPeriodicAnalogs(QString* Value) override;
  HRESULT put_ColumnsConfigNoPeriodicAnalogs(const QString& Value) override;
  HRESULT get_ColumnsConfigNoPeriodicCounters(QString* Value) override;
  HRESULT put_ColumnsConfigNoPeriodicCounters(const QString& Value) override;
  HRESULT get_ColumnsConfigLogBookOG(QString* Value) override;
  HRESULT put_ColumnsConfigLogBookOG(const QString& Value) override;

private:
  //! A put that the property-notify sinks watch: S_FALSE when one refuses.
  template <class F>
  HRESULT NotifiedMember(DISPID id, F&& change) {
    return Member([&] { return NotifiedPut(notify_, id, std::forward<F>(change)); });
  }
  //! A get that gives a value.
  template <class T, class F>
  HRESULT Getter(T* value, F&& read) {
    return Member([&] {
      if (!value) return E_POINTER;
      *value = read();
      return S_OK;
    });
  }

  //! The host's storage while it lives; forgotten once its object is gone.
  ImavArcStorage* HostStorage();
  //! The storage to show: the host's, or the control's own (made when missing); null when none
  //! can be made.
  ComPtr<ImavArcStorage> TakeStorage();
  //! The core storage of the storage to show.
  mavArc::TmavArcIBStorage* CoreStorage();
  //! Lets the own storage object go.
  void ReleaseOwnStorage();

  ConnectionPoint<IPropertyNotifySink> notify_;
  ControlWidget widget_;

  // The host's storage, not counted: the host keeps it alive while it is set. The handle of its
  // core tells whether it still lives.
  ImavArcStorage* host_ = nullptr;
  int32_t hostHandle_ = 0;
  ComPtr<ImavArcStorage> own_;
  //! The application window before the last MainWindowHandle put.
  int32_t savedWindow_ = 0;
};

}  // namespace mav::mavarc
