#include "catalogue/code_error_book.h"

#include <filesystem>

#include "app/program_paths.h"
#include "catalogue/book_sort.h"
#include "catalogue/taskmodule_xml.h"
#include "platform/paths.h"
#include "storage/ib_storage.h"

namespace mavArc {

TmavArcListCodeError::TmavArcListCodeError(TmavArcIBStorage* Storage)
    : TmavArcListBook(Storage, "mavMODIFIED_CodeError", CompareItemsCodes) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
}

int TmavArcListCodeError::CompareItemsCodes(TmavArcCodeError* Item1, TmavArcCodeError* Item2) {
  return CompareValues(Item1->Cod, Item2->Cod);
}

std::string TmavArcListCodeError::TaskModuleFileName() {
  // Without a task directory there is no file (never one at the root of the file system).
  const std::string taskDir = mav::GetMavTaskPath();
  return taskDir.empty() ? std::string() : mav::JoinPath(taskDir, mavArcTaskModuleFile);
}

void TmavArcListCodeError::Reload() {
  const std::string fileName = TaskModuleFileName();
  std::error_code ec;
  const auto status = fileName.empty() ? std::filesystem::file_status{} : std::filesystem::status(fileName, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    LoadFromFile(fileName);
    return;
  }
  LoadFromProcedure("mav$CodeError_S", [](mav::db::Query& q) {
    return new TmavArcCodeError(q.FieldByName("Cod_Out").AsInt(), q.FieldByName("Name_Out").AsString(),
                                q.FieldByName("Arg_Out").AsString(), q.FieldByName("Comment_Out").AsString());
  });
}

void TmavArcListCodeError::LoadFromFile(const std::string& FileName) {
  SetSorted(false);
  Clear();
  std::string error;
  int index = -1;
  try {
    const Taskmodulexml::TXMLTaskmodule module = Taskmodulexml::Loadtaskmodule(FileName);
    if (module.TagName() != "taskmodule") throw mav::Exception(FileName + ": the root element is not \"taskmodule\"");
    const Taskmodulexml::TXMLResultsDic results = module.Get_ResultsDic();
    // Last item first, sorted once at the end.
    for (index = results.Count() - 1; index >= 0; --index) {
      const Taskmodulexml::TXMLItem item = results.Get_Item(index);
      Add(new TmavArcCodeError(item.Get_Code(), item.Get_Name(), item.Get_Arg(), item.Get_Comment()));
    }
    Modified = false;
    NeedsLoad = false;
  } catch (const std::exception& e) {
    error = index < 0 ? std::string(e.what())
                      : FileName + ": item " + std::to_string(index) + ": " + e.what();
  }
  // A file that failed keeps what was read, sorted, and is read again at the next use.
  SetSorted(true);
  if (!error.empty()) {
    NeedsLoad = true;
    Storage->RecordError(error);
  }
}

TmavArcCodeError* TmavArcListCodeError::GetCodeErrorOverCod(int Cod) const {
  int index = 0;
  return GetCodeErrorOverCod(Cod, index);
}

TmavArcCodeError* TmavArcListCodeError::GetCodeErrorOverCod(int Cod, int& Index) const {
  TmavArcCodeError key(Cod, "", "", "");
  return Find(&key, Index) ? Get(Index) : nullptr;
}

}  // namespace mavArc
