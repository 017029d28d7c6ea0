#pragma once
// A storage of the fake archive model that most tests share.
#include "hda/fake_archive_model.h"
#include "platform/datetime.h"

namespace mav::hda::test {

//! Parameters with shared branches, one without a name and one without a code; archives of
//! every kind with a logbook among them.
inline FakeArchiveModel::Storage SampleStorage() {
  FakeArchiveModel::Storage s;
  s.Parameters = {
      {1, QStringLiteral("Котёл\\Давление"), QStringLiteral("K1\\P"), QStringLiteral("МПа")},
      {2, QStringLiteral("Котёл\\Температура"), QStringLiteral("K1\\T"), QStringLiteral("°C")},
      {3, QStringLiteral("Насос\\Ток"), QStringLiteral("N1\\I"), QStringLiteral("А")},
      {4, QString(), QStringLiteral("X"), QString()},
      {5, QStringLiteral("Уровень"), QString(), QStringLiteral("м")},
  };
  // Events, logbook, non-periodic analog and counter; periodic analog of an hour and counter
  // of five minutes.
  s.NoPeriodic = {{mavArc::taEvent, 0, 0},
                  {mavArc::taLogBookOG, 0, 0},
                  {mavArc::taNoPeriodicAnalog, 0, 0},
                  {mavArc::taNoPeriodicCounter, 0, 0}};
  s.Periodic = {{mavArc::taPeriodicAnalog, 3, 1}, {mavArc::taPeriodicCounter, 2, 5}};
  return s;
}

}  // namespace mav::hda::test
