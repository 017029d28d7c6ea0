#pragma once
// Objects passed as 32-bit integers: a process-wide table of non-zero handles to live objects,
// each of one kind. A handle goes when its object dies, so a stale one resolves to null.
#include <cstddef>
#include <cstdint>

class QWidget;

namespace mav::com {

//! Kinds of objects the programs pass as integers.
enum class HandleKind : uint32_t {
  Storage = 1,   //!< the core storage of a storage object
  ViewRead = 2,  //!< the core view-read of a view-read object
  ViewForm = 3,  //!< the view form of a view control
  Window = 4,    //!< a window (QWidget)
  Test = 100,
};

class HandleTable {
public:
  //! A new handle (1 to 0x7FFFFFFF, never 0) for a live object.
  static int32_t Add(void* object, HandleKind kind);
  //! Forgets a handle; unknown handles are ignored.
  static void Remove(int32_t handle);
  //! The object of a handle of that kind; nullptr for 0, a stale handle or another kind.
  static void* Resolve(int32_t handle, HandleKind kind);
  template <class T>
  static T* Resolve(int32_t handle, HandleKind kind) {
    return static_cast<T*>(Resolve(handle, kind));
  }
  //! Live handles in the process.
  static size_t Count();
};

//! Holds a handle for the life of an object (a member of the object).
class HandleRegistration {
public:
  HandleRegistration(void* object, HandleKind kind) : handle_(HandleTable::Add(object, kind)) {}
  ~HandleRegistration() { HandleTable::Remove(handle_); }
  HandleRegistration(const HandleRegistration&) = delete;
  HandleRegistration& operator=(const HandleRegistration&) = delete;
  int32_t Handle() const { return handle_; }

private:
  int32_t handle_;
};

//! The handle of a window, made on first use and removed when the window is destroyed.
int32_t WindowHandle(QWidget* window);
//! The window of a handle; nullptr when it names no live window of this process.
QWidget* WindowFromHandle(int32_t handle);

}  // namespace mav::com
