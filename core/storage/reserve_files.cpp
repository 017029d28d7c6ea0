// The storage's reserve file operations.
#include "platform/paths.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "storage/storage_files.h"

namespace mavArc {
namespace {

// The reserve directory the file functions may touch; none while the storage is closed.
std::string ReserveRoot(TmavArcIBStorage& Storage) {
  // An empty root goes on to the local file functions as it is; no error is set here.
  if (!Storage.getConnected()) return {};
  TmavArcConfigStorage* config = Storage.getConfigStorage();
  return config ? config->getRsrvPathStorage() : std::string();
}

// The names of the server's text, each running to its first "." and the three characters after it.
std::vector<std::string> SplitNames(const std::string& Text) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start < Text.size();) {
    const auto dot = Text.find('.', start);
    // The dot and three characters after it: "a.zipb.zip" gives "a.zip" and "b.zip". Text with no
    // further dot becomes the last name whole. The end lies past the start each time, so the loop
    // finishes.
    const std::size_t end = dot == std::string::npos ? Text.size() : std::min(Text.size(), dot + 4);
    names.push_back(Text.substr(start, end - start));
    start = end;
  }
  return names;
}

// Bytes outside A-Z stay as they are, so multi-byte UTF-8 letters are not broken.
std::string LowerLatin(std::string Text) {
  for (auto& c : Text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Text;
}

}  // namespace

// A local connection lists the files under the reserve root itself, a remote one asks the server's
// procedure. List is emptied first and filled last, so a caught failure leaves it empty, with the
// error set.
bool TmavArcIBStorage::GetListFiles(const std::string& Path, unsigned Year, const std::string& Mask,
                                    std::vector<std::string>& List) {
  List.clear();
  try {
    if (!IsRemoteConnect()) {
      List = mavGetListFiles(ReserveRoot(*this), Path, Mask);
      return true;
    }
    StartTransaction(trpRead);
    mav::db::Query* query = getQuery();
    query->Prepare("SELECT \"Result\" FROM \"mavGetListFiles\"(?, ?, ?)", false);
    query->Params(0).SetString(Path);
    query->Params(1).SetString(Mask);
    query->Params(2).SetInt(Year);
    query->Execute();
    // The text is copied out while the query is still open.
    const std::string text = query->Fetch() ? query->Fields(0).AsString() : std::string();
    query->Close();
    Commit();
    List = SplitNames(LowerLatin(text));
    return true;
  } catch (const std::exception& e) {
    SetError(e.what());
    return false;
  }
}

namespace {

// Runs one of the storage's file procedures in a write transaction; true when it did the work.
bool RunFileProcedure(TmavArcIBStorage& Storage, const char* Procedure, const std::string& Argument) {
  Storage.StartTransaction(trpWriteNoWait);
  mav::db::Query* query = Storage.getQuery();
  // A procedure name cannot be bound as a parameter, so it becomes part of the statement and must
  // be a constant of the code; only Argument is bound.
  query->Prepare(std::string("EXECUTE PROCEDURE \"") + Procedure + "\"(?)", false);
  query->Params(0).SetString(Argument);
  query->Execute();
  // No output field, NULL and 0 all count as not done.
  const bool done = query->FieldCount() > 0 && !query->Fields(0).IsNull() && query->Fields(0).AsInt() != 0;
  query->Close();
  // Commit stands first so that it runs even when done is false.
  return Storage.Commit() && done;
}

}  // namespace

// The remote procedure receives the joined path without a root. Exceptions, those from
// RunFileProcedure included, end here as SetError and false; a plain false result sets no error
// here.
bool TmavArcIBStorage::PackFile(const std::string& Path, const std::string& Name) {
  try {
    const std::string file = mav::JoinPath(Path, Name);
    if (!IsRemoteConnect()) return mavPackFile(ReserveRoot(*this), file);
    return RunFileProcedure(*this, "mavPackFile", file);
  } catch (const std::exception& e) {
    SetError(e.what());
    return false;
  }
}

bool TmavArcIBStorage::UnpackFile(const std::string& Path, const std::string& Name) {
  try {
    const std::string file = mav::JoinPath(Path, Name);
    if (!IsRemoteConnect()) return mavUnpackFile(ReserveRoot(*this), file);
    return RunFileProcedure(*this, "mavUnpackFile", file);
  } catch (const std::exception& e) {
    SetError(e.what());
    return false;
  }
}

// Path is passed on whole, and failures are reported as in PackFile.
bool TmavArcIBStorage::CreateDirectoryA(const std::string& Path) {
  try {
    if (!IsRemoteConnect()) return mavCreateDirectory(ReserveRoot(*this), Path);
    return RunFileProcedure(*this, "mavCreateDirectory", Path);
  } catch (const std::exception& e) {
    SetError(e.what());
    return false;
  }
}

}  // namespace mavArc
