// The table control as the archive readers see it.
#include <gtest/gtest.h>

#include "archive/table_view_intf.h"
#include "widgets/table_view.h"

// Gives a table an outside source through the widget class, then checks that the reader interface
// returns that very source and passes its date format back to the widget.
TEST(TableViewForReaders, HandsOutTheShownSourceAndTakesTheTimeFormat) {
  mav::TmavTableView table;
  auto* source = new mav::DVclDataSource(false);
  table.setCustomDataSource(source, true);
  mav::iTableView& reader = table;
  EXPECT_EQ(reader.getDataSource(), source);
  reader.setDateTimeFormat("dd.MM.yyyy hh:mm");
  EXPECT_EQ(table.dateTimeFormat(), "dd.MM.yyyy hh:mm");
}
