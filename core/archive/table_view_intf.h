#pragma once
// What the archive readers need of a table control: the data source it shows and the display
// format of its times. The table widget implements it; the core links no widgets.
#include <string>

#include "archive/table_data_source.h"

namespace mav {

class iTableView {
public:
  virtual ~iTableView() = default;

  //! The data source the control shows (it must not own the records added to it).
  virtual DVclDataSource* getDataSource() = 0;
  //! Sets the display format of date-time cells.
  virtual void setDateTimeFormat(const std::string& Format) = 0;
};

}  // namespace mav
