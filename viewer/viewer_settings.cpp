/*
 * Moves the viewer's settings between three places: the registry, the members of a
 * TConfigProgramView, and a view control with its storage object. Reading starts with the base
 * class and then lays machine-wide values over the result, using two helpers that turn a registry
 * value into text and text into a boolean. A damaged settings file met while loading through
 * ReadViewerSettings sets DamagedFileTold, and that flag decides whether a later refused Write
 * throws or is only logged. Pushing to a control leaves the settings unchanged, while pulling from
 * one ends in a Write.
 */
#include "viewer/viewer_settings.h"

#include "platform/clock.h"
#include "platform/log.h"

#include "viewer/arc_wrappers.h"

namespace mavArc {

namespace vd = viewdispid;

// A missing key, a value of another type and a mav::Exception give the same empty text as a stored
// empty string, so callers cannot tell these cases apart.
QString ReadRegistryValueAsText(mav::RegistryRoot Root, const QString& Path, const QString& Name) {
  try {
    const auto key = mav::Registry::OpenKeyReadOnly(Root, Path.toStdString());
    if (!key) return {};
    const std::string name = Name.toStdString();
    switch (key->GetDataType(name)) {
      case mav::RegistryDataType::String: return QString::fromStdString(key->ReadString(name));
      case mav::RegistryDataType::Integer: return QString::number(key->ReadInteger(name));
      default: return {};
    }
  } catch (const mav::Exception&) {
    return {};
  }
}

// The number is tried first: " 2 " gives true, "0" false, "TRUE" true, while "" and "yes" give no
// value, which lets the caller keep what it has.
std::optional<bool> BoolFromText(const QString& Text) {
  const QString text = Text.trimmed();
  // toLongLong returns 0 for unparsable text as well as for "0"; this flag is what separates them.
  bool isNumber = false;
  const qlonglong number = text.toLongLong(&isNumber);
  if (isNumber) return number != 0;
  if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
  return std::nullopt;
}

TConfigProgramView::TConfigProgramView()
    : mav::TmavAppRegistryStorage(QString::fromLatin1(kViewerSettingsRoot), QString::fromLatin1(kViewerSettingsSection),
                                  mav::AutoRunPolicy::NotAllowed) {
  // Today's month and year replace the header's initial 1 and 2000 when the object is built, so
  // they are the fallback for a later Read.
  int year = 0, month = 0, day = 0;
  mav::DecodeDate(mav::Now(), year, month, day);
  LastMonth = static_cast<short>(month);
  LastYear = static_cast<short>(year);
}

void TConfigProgramView::Read() {
  mav::TmavAppRegistryStorage::Read();
  const QString path = SettingsPath();
  // The registry is asked again because the member, true by default, cannot show whether the user
  // has a stored value. An empty string stored by the user counts as none.
  if (ReadRegistryValueAsText(mav::RegistryRoot::CurrentUser, path, QStringLiteral("IsShiftDateTime")).isEmpty()) {
    const QString text =
        ReadRegistryValueAsText(mav::RegistryRoot::LocalMachine, path, QStringLiteral("IsShiftDateTime"));
    if (const auto value = BoolFromText(text)) IsShiftDateTime = *value;
  }
  // This member is not a declared property, so it is read by hand. Absent or unrecognised text
  // leaves it as it was.
  const QString edit =
      ReadRegistryValueAsText(mav::RegistryRoot::LocalMachine, path, QStringLiteral("IsEnableEditViewGroup"));
  if (!edit.isEmpty()) {
    if (const auto value = BoolFromText(edit)) IsEnableEditViewGroup = *value;
  }
}

void TConfigProgramView::Write() {
  try {
    mav::TmavAppRegistryStorage::Write();
  } catch (const mav::RegistryDamaged& e) {
    // Until ReadViewerSettings has set the flag, the damage is passed on to the caller. Exceptions
    // of other types leave Write whatever the flag says.
    if (!DamagedFileTold) throw;
    // The caller sees a normal return here, although the new values exist only in memory.
    mav::log::Process().Write(mav::log::Level::Warning, std::string("Настройки не сохранены: ") + e.what());
  }
}

// No value comes back both after a successful read and after a failure other than damage, so an
// empty result does not prove that the settings were loaded.
std::optional<QString> ReadViewerSettings(TConfigProgramView& Config) {
  try {
    Config.Read();
  } catch (const mav::RegistryDamaged& e) {
    // Set before the text is returned, so that later writes refused by the same damage no longer
    // throw.
    Config.DamagedFileTold = true;
    return QString::fromStdString(e.Message()) +
           QStringLiteral(
               ". Просмотр архивов работает с настройками по умолчанию и не сохраняет их, пока файл не "
               "исправлен.");
  } catch (const std::exception&) {
    // Settings that cannot be read otherwise stay at their defaults.
  }
  return std::nullopt;
}

// The order of the puts is fixed and does not follow the ids: events (236) go before the
// non-periodic analogs (234). The test PushOrderAndValues compares the whole sequence, so a new or
// moved line must be matched there.
void TConfigProgramView::ApplySettingsToView(TmavArcViewX& View) const {
  View.SetInt(vd::TypeQueryDateTime, static_cast<int32_t>(TypeQueryDateTime));
  View.SetInt(vd::LastTypeTime, static_cast<int32_t>(LastTypeTime));
  View.SetInt(vd::LastCountTime, LastCountTime);
  // Month and year go as shorts, and the test expects the control to receive the month as VT_I2.
  View.SetShort(vd::LastMonth, LastMonth);
  View.SetShort(vd::LastYear, LastYear);
  View.SetString(vd::NameViewGroup, NameViewGroup);
  View.SetInt(vd::TypePeriod, static_cast<int32_t>(TypePeriod));
  View.SetInt(vd::Period, Period);
  View.SetBool(vd::IsShowPeriodicAnalogs, IsShowPeriodicAnalogs);
  View.SetBool(vd::IsShowPeriodicCounters, IsShowPeriodicCounters);
  View.SetBool(vd::IsShowEvents, IsShowEvents);
  View.SetBool(vd::IsShowNoPeriodicAnalogs, IsShowNoPeriodicAnalogs);
  View.SetBool(vd::IsShowNoPeriodicCounters, IsShowNoPeriodicCounters);
  View.SetBool(vd::IsShowLogBookOG, IsShowLogBookOG);
  View.SetBool(vd::IsShowGraphics, IsShowGraphics);
  View.SetBool(vd::IsSetViewGroupFilterOverObjectForLogBookOG, IsSetViewGroupFilterOverObjectForLogBookOG);
  View.SetBool(vd::IsShiftDateTime, IsShiftDateTime);
  View.SetInt(vd::NumberSignPeriodicAnalog, NumberSignAfteCommaPeriodicAnalog);
  View.SetInt(vd::NumberSignNoPeriodicAnalog, NumberSignAfteCommaNoPeriodicAnalog);
  // The window's re-reading is the recorder mode of the shell: the control's own stays off.
  for (mav::com::DISPID id = vd::IsAutoUpdatePeriodicAnalogs; id <= vd::IsAutoUpdateLogBookOG; ++id)
    View.SetBool(id, false);
  View.SetInt(vd::MinIntervalUpdatePeriodicAnalogs, MinIntervalUpdatePeriodicAnalogs);
  View.SetInt(vd::MinIntervalUpdatePeriodicCounters, MinIntervalUpdatePeriodicCounters);
  View.SetInt(vd::MinIntervalUpdateEvents, MinIntervalUpdateEvents);
  View.SetInt(vd::MinIntervalUpdateLogBookOG, MinIntervalUpdateLogBookOG);
  View.SetInt(vd::MinIntervalUpdateNoPeriodicAnalogs, MinIntervalUpdateNoPeriodicAnalogs);
  View.SetInt(vd::MinIntervalUpdateNoPeriodicCounters, MinIntervalUpdateNoPeriodicCounters);
  View.SetShort(vd::WidthLineGraphic, WidthLineGraphic);
  View.SetString(vd::FormatLabelAxisDateTime, FormatLabelAxisDateTime);
  View.SetInt(vd::GraphicsTypeSeriesPeriodicAnalog, static_cast<int32_t>(GraphicsTypeSeriesPeriodicAnalog));
  View.SetInt(vd::GraphicsTypeSeriesPeriodicCounter, static_cast<int32_t>(GraphicsTypeSeriesPeriodicCounter));
  // The default colour is negative as a signed integer; its bits, 0xFF00000F, reach the control
  // unchanged.
  View.SetInt(vd::ColorBackGraphics, ColorBackGraphics);
  View.SetInt(vd::ShowGraphicsGrid, static_cast<int32_t>(ShowGraphicsGrid));
  // The reserve period belongs to the storage object, not the control, so it is no put in the
  // sequence and is skipped when no storage is bound.
  if (View.Storage()) View.Storage()->setRsrvTypePeriod(static_cast<int32_t>(TypePeriodRsrv));
  View.SetBool(vd::IsHidePeriodicAnalogNoDataRow, IsHidePeriodicAnalogNoDataRow);
  View.SetBool(vd::IsHidePeriodicCounterNoDataRow, IsHidePeriodicCounterNoDataRow);
  View.SetBool(vd::IsShowLastRecordNoPeriodicAnalog, IsShowLastRecordNoPeriodicAnalog);
  View.SetBool(vd::IsShowLastRecordNoPeriodicCounter, IsShowLastRecordNoPeriodicCounter);
  View.SetBool(vd::IsShowLastRecordEvent, IsShowLastRecordEvent);
  View.SetBool(vd::IsPeriodicCounterNullUndef, IsPeriodicCounterNullUndef);
  View.SetBool(vd::IsShowPeriodicAnalogCodePar, IsShowPeriodicAnalogCodePar);
  View.SetBool(vd::IsShowPeriodicCounterCodePar, IsShowPeriodicCounterCodePar);
  if (View.Storage()) View.Storage()->setIsReadBufferData(IsReadBufferData);
}

// Takes back the same sixteen parameters, in the same order, that the push sends first. Display
// options such as decimal places, colours and intervals are not pulled and keep their values here.
void TConfigProgramView::ReadSettingsFromView(TmavArcViewX& View) {
  TypeQueryDateTime = static_cast<uint>(View.GetInt(vd::TypeQueryDateTime));
  LastTypeTime = static_cast<uint>(View.GetInt(vd::LastTypeTime));
  LastCountTime = View.GetInt(vd::LastCountTime);
  LastMonth = static_cast<short>(View.GetInt(vd::LastMonth));
  LastYear = static_cast<short>(View.GetInt(vd::LastYear));
  NameViewGroup = View.GetString(vd::NameViewGroup);
  TypePeriod = static_cast<uint>(View.GetInt(vd::TypePeriod));
  Period = View.GetInt(vd::Period);
  IsShowPeriodicAnalogs = View.GetBool(vd::IsShowPeriodicAnalogs);
  IsShowPeriodicCounters = View.GetBool(vd::IsShowPeriodicCounters);
  IsShowEvents = View.GetBool(vd::IsShowEvents);
  IsShowNoPeriodicAnalogs = View.GetBool(vd::IsShowNoPeriodicAnalogs);
  IsShowNoPeriodicCounters = View.GetBool(vd::IsShowNoPeriodicCounters);
  IsShowLogBookOG = View.GetBool(vd::IsShowLogBookOG);
  IsShowGraphics = View.GetBool(vd::IsShowGraphics);
  IsSetViewGroupFilterOverObjectForLogBookOG = View.GetBool(vd::IsSetViewGroupFilterOverObjectForLogBookOG);
  // With no storage bound, the earlier reserve period stays and is written again.
  if (View.Storage()) TypePeriodRsrv = static_cast<uint>(View.Storage()->RsrvTypePeriod());
  // Comes last so that the complete set is saved; if a get throws, nothing is written, though
  // members already assigned keep their new values.
  Write();
}

}  // namespace mavArc
