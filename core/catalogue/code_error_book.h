#pragma once
// The error codes book: the name, argument text and comment of each error code that bad archive
// values carry. It is read from the task directory's "taskmoduleMAV.xml" when that file exists,
// otherwise from the storage.
#include <cstdint>
#include <string>

#include "storage/list_book.h"

namespace mavArc {

//! The task-module file of the task directory.
inline constexpr char mavArcTaskModuleFile[] = "taskmoduleMAV.xml";

//! One error code.
class TmavArcCodeError {
public:
  TmavArcCodeError(int32_t Cod, const std::string& Name, const std::string& Arg, const std::string& Comment)
      : Cod(Cod), Name(Name), Arg(Arg), Comment(Comment) {}

  //! The code (the key).
  int32_t Cod;
  //! Short name of the code.
  std::string Name;
  //! Argument text of the code.
  std::string Arg;
  //! The text shown to users.
  std::string Comment;
};

class TmavArcListCodeError : public TmavArcListBook<TmavArcCodeError> {
public:
  //! Raises "Storage не должно быть NULL" for a null storage.
  explicit TmavArcListCodeError(TmavArcIBStorage* Storage);

  //! Fills the book from the task-module file, or from "mav$CodeError_S" when there is none. A
  //! file that cannot be read goes to the storage's RecordError: the book keeps what it read,
  //! sorted, and loads again at its next use.
  void Reload() override;
  //! The item of a code or null.
  TmavArcCodeError* GetCodeErrorOverCod(int Cod) const;
  //! As above; Index receives the position found or the insertion position.
  TmavArcCodeError* GetCodeErrorOverCod(int Cod, int& Index) const;

  //! The task-module file to read, or empty when the task directory is not set.
  static std::string TaskModuleFileName();

  static int CompareItemsCodes(TmavArcCodeError* Item1, TmavArcCodeError* Item2);

private:
  void LoadFromFile(const std::string& FileName);
};

}  // namespace mavArc
