#pragma once
// A small reader of the result codes of a task-module document (root "taskmodule", its list
// "resultsDic" of "item" elements), for the error codes book. Absent nodes read as the typed
// documents read them: an absent "resultsDic" is an empty list, an absent text attribute is
// empty text, and an absent or non-numeric "Code" raises a conversion error.
#include <memory>
#include <string>

namespace mavArc {

class TaskModuleCodes {
public:
  //! Loads and parses the file; raises mav::Exception with the file name when it cannot be read
  //! or is not well-formed. A file declaring "windows-1251" is decoded before parsing; a document
  //! type declaration is refused and external entities are never read.
  explicit TaskModuleCodes(const std::string& FileName);
  ~TaskModuleCodes();
  TaskModuleCodes(const TaskModuleCodes&) = delete;
  TaskModuleCodes& operator=(const TaskModuleCodes&) = delete;

  //! Number of "item" elements of "resultsDic", in document order.
  int Count() const;
  //! The "Code" of an item; raises mav::EConvertError when absent or not an integer.
  int Code(int Index) const;
  std::string Name(int Index) const;
  std::string Arg(int Index) const;
  std::string Comment(int Index) const;

private:
  struct Document;
  std::unique_ptr<Document> Doc;
};

}  // namespace mavArc
