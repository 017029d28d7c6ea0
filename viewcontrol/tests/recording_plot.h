/*
 * Stands in for a real plot in tests. The calls that bracket changes or touch lines append a short
 * text to one log in call order, and the line calls also keep a map of copied lines under handles
 * this class gives out. A created line enters the map, an update refills it, and a delete or clean
 * removes it, so a test can check both the order of calls and the points left. The calls about
 * appearance, printing and formats do nothing and leave no trace in the log.
 */
#pragma once
// A plot that notes the calls the series make and keeps copies of the points it was given.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "viewcontrol/plot_intf.h"

namespace mavtest {

using Point = std::tuple<double, double, int>;

class RecordingPlot : public mavArc::ImavQwtPlot {
public:
  struct Line {
    std::string Name;
    uint8_t Group = 0;
    uint32_t Color = 0;
    std::vector<Point> Points;
  };

  void BeginInsertLines() override { Calls.push_back("BeginInsert"); }
  void EndInsertLines() override { Calls.push_back("EndInsert"); }
  void BeforeUpdateLines() override { Calls.push_back("BeforeUpdate"); }
  void AfterUpdateLines() override { Calls.push_back("AfterUpdate"); }
  void Clean() override {
    Calls.push_back("Clean");
    // The records keep their old handles here and NextHandle runs on, so a stale handle does not
    // match a line created later.
    Lines.clear();
  }
  int CreateLine(mavArc::TmavQwtPlotLine* record) override {
    Calls.push_back("Create " + record->Name);
    // Must precede Copy, which files the line under this handle.
    record->Handle = NextHandle++;
    record->Exists = 1;
    Copy(*record);
    return static_cast<int>(record->Handle);
  }
  void UpdateLine(mavArc::TmavQwtPlotLine* record) override {
    Calls.push_back("Update " + record->Name);
    // Copy would insert an entry for a missing handle, so an update after a delete or clean is
    // logged but changes no line.
    if (Lines.count(record->Handle)) Copy(*record);
  }
  void DeleteLine(mavArc::TmavQwtPlotLine* record) override {
    Calls.push_back("Delete " + record->Name);
    Lines.erase(record->Handle);
    record->Handle = 0;
    record->Exists = 0;
  }
  void ShowLine(mavArc::TmavQwtPlotLine*) override {}
  void HideLine(mavArc::TmavQwtPlotLine*) override {}
  void SelectLine(mavArc::TmavQwtPlotLine*) override {}
  void SetLineColor(mavArc::TmavQwtPlotLine*, mavArc::TColor) override {}
  void setPlotBackgroundColor(mavArc::TColor) override {}
  void ShowZeroAsUndef(bool) override {}
  void ShowByIncrement(int, bool) override {}
  void SetGroupAtOnePlot(int, bool) override {}
  void SetAnalogPrecision(int) override {}
  void SetScaleOnlyByX(bool) override {}
  void SetDateTimeFormat(int) override {}
  int GetDateTimeFormatIndex() const override { return 0; }
  int GetDtFormatsCount() const override { return 0; }
  void AddTableColumn(const std::string&) override {}
  void SetExternalReceiver(void*) override {}
  void Print(QPrinter*) override {}
  void SetUserInfo(const std::string&) override {}
  void SetPlotInfo(const std::string&) override {}

  //! The line shown under a name; null when none.
  const Line* ByName(const std::string& name) const {
    // Goes by ascending handle, so of two lines with one name the earlier created is returned.
    for (const auto& [handle, line] : Lines)
      if (line.Name == name) return &line;
    return nullptr;
  }
  // Empties the log as it returns it, so each call gives only what happened since the previous
  // one.
  std::vector<std::string> Take() { return std::exchange(Calls, {}); }

  std::vector<std::string> Calls;
  std::map<uint32_t, Line> Lines;

private:
  void Copy(const mavArc::TmavQwtPlotLine& record) {
    Line& line = Lines[record.Handle];
    line.Name = record.Name;
    line.Group = record.Group;
    line.Color = record.Color;
    line.Points.clear();
    for (int i = 0; i < record.Count; ++i) {
      double value = 0;
      // Values is untyped and the group tells its element type; a new group whose values are not
      // doubles needs its own case here.
      switch (record.Group) {
        case mavArc::lgEvents: value = static_cast<const int16_t*>(record.Values)[i]; break;
        case mavArc::lgPeriodicCounters:
        case mavArc::lgNoPeriodicCounters: value = static_cast<const uint32_t*>(record.Values)[i]; break;
        default: value = static_cast<const double*>(record.Values)[i]; break;
      }
      line.Points.emplace_back(record.Times[i], value, record.Flags[i]);
    }
  }
  uint32_t NextHandle = 1;
};

}  // namespace mavtest
