// A script that rebuilds the open storage: schema and reference books, no archive data.
#include <algorithm>

#include "db/extract.h"
#include "platform/clock.h"
#include "storage/ib_storage.h"
#include "storage/main_dm.h"

namespace mavArc {
namespace {

// Archive data tables and the objects that belong to them.
bool IsDataTableObject(const std::string& name) { return name.rfind("mavD_", 0) == 0; }

// Tables whose rows are the storage's own state, not reference data.
bool IsStateTable(const std::string& name) {
  static const char* const kTables[] = {"mavReadLastStd", "mavReadLastExt", "mavReadLastExt2",
                                        "mavReadLastStg", "mav$TmpParBook", "mavLogMessages"};
  return std::any_of(std::begin(kTables), std::end(kTables), [&](const char* table) { return name == table; });
}

std::vector<std::string> Without(std::vector<std::string> names, bool (*excluded)(const std::string&)) {
  names.erase(std::remove_if(names.begin(), names.end(), excluded), names.end());
  return names;
}

// From the last name of the list to the first.
template <class F>
void Backwards(const std::vector<std::string>& names, F&& extract) {
  for (auto it = names.rbegin(); it != names.rend(); ++it) extract(*it);
}

}  // namespace

bool TmavArcIBStorage::CreateSQLScriptPrototype(std::vector<std::string>& Lines) {
  bool started = false;
  try {
    std::string name = getConfigStorage()->getNameStorage();
    // The name stands inside the header comment, which it must not end.
    for (size_t p; (p = name.find("*/")) != std::string::npos;) name.replace(p, 2, "* /");
    // A snapshot of its own, so that the rows of all tables fit together while writers go on;
    // a shared transaction already running is joined.
    if (TransactionCount == 0 && !DM->IBTransaction.Active())
      DM->IBTransaction.StartWithParams("read\nnowait\nconcurrency");
    StartTransactionRaw(trpRead, false);
    started = true;
    mav::db::SchemaExtractor extractor(DM->IBTransaction);
    extractor.Skip = IsDataTableObject;
    mav::db::ScriptWriter out;

    const std::string stars(78, '*');
    Lines.push_back("/" + stars);
    Lines.push_back("  Generated from MAV Storage \"" + name + "\" " +
                    mav::FormatDateTime("dd.mm.yyyy hh:nn:ss", mav::Now()) + "          ");
    Lines.push_back(stars + "/");

    out.Comment("Database");
    extractor.Database(out);

    out.Comment("BLOB filters");
    Backwards(Without(extractor.BlobFilterNames(), IsDataTableObject), [&](auto& n) { extractor.BlobFilter(n, out); });
    out.Comment("External functions");
    Backwards(Without(extractor.ExternalFunctionNames(), IsDataTableObject),
              [&](auto& n) { extractor.ExternalFunction(n, out); });
    out.Comment("Domains");
    extractor.Domains(out);
    out.Comment("Generators");
    Backwards(Without(extractor.GeneratorNames(), IsDataTableObject), [&](auto& n) { extractor.Generator(n, out); });
    out.Commit();

    const auto tables = Without(extractor.TableNames(), IsDataTableObject);
    out.Comment("Tables");
    Backwards(tables, [&](auto& n) { extractor.Table(n, out); });
    out.Commit();
    out.Comment("Data");
    Backwards(Without(tables, IsStateTable), [&](auto& n) { extractor.TableData(n, out); });
    out.Commit();
    out.Comment("Indices");
    Backwards(tables, [&](auto& n) { extractor.Indices(n, out); });
    out.Comment("Foreign keys");
    Backwards(tables, [&](auto& n) { extractor.ForeignKeys(n, out); });

    // A view comes after the views it selects from.
    std::vector<std::string> views = Without(extractor.ViewNames(), IsDataTableObject);
    std::reverse(views.begin(), views.end());
    views = extractor.OrderViews(views);
    out.Comment("Views");
    for (const auto& view : views) extractor.View(view, out);
    out.Comment("Check constraints");
    Backwards(tables, [&](auto& n) { extractor.CheckConstraints(n, out); });
    out.Comment("Exceptions");
    Backwards(Without(extractor.ExceptionNames(), IsDataTableObject), [&](auto& n) { extractor.Exception(n, out); });
    out.Commit();

    // Empty routines first, so that every body finds the routines it calls.
    const auto functions = Without(extractor.FunctionNames(), IsDataTableObject);
    const auto procedures = Without(extractor.ProcedureNames(), IsDataTableObject);
    out.Comment("Stored procedures and functions");
    Backwards(functions, [&](auto& n) { extractor.FunctionHeader(n, out); });
    Backwards(procedures, [&](auto& n) { extractor.ProcedureHeader(n, out); });
    Backwards(functions, [&](auto& n) { extractor.FunctionBody(n, out); });
    Backwards(procedures, [&](auto& n) { extractor.ProcedureBody(n, out); });
    out.Commit();

    out.Comment("Triggers");
    Backwards(tables, [&](auto& n) { extractor.Triggers(n, out); });
    for (const auto& view : views) extractor.Triggers(view, out);
    extractor.DatabaseTriggers(out);
    out.Commit();
    out.Comment("Descriptions");
    extractor.Descriptions(out);
    out.Commit();

    CommitRaw(false);
    started = false;

    const std::string text = out.Text();
    size_t from = 0;
    while (from < text.size()) {
      const size_t end = text.find('\n', from);
      if (end == std::string::npos) {
        Lines.push_back(text.substr(from));
        break;
      }
      Lines.push_back(text.substr(from, end - from));
      from = end + 1;
    }
    return true;
  } catch (const std::exception& e) {
    if (started && !IsRollbackOnError) {
      try {
        CommitRaw(false);
      } catch (...) {
        // The script's failure is reported below.
      }
    }
    SetError(std::string("Ошибка создания скрипта хранилища: ") + e.what());
    return false;
  }
}

}  // namespace mavArc
