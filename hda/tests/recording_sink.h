/*
 * Implements two callback interfaces in one object and copies what the data callbacks receive into
 * a list under a mutex, so that the test thread can look while more arrive. The four data
 * callbacks each build a Delivery and pass it to Record, which appends it and returns the chosen
 * answer. ShutdownRequest keeps its reasons in a separate list and returns S_OK whatever the
 * answer is. The readers take the same lock and return a copy or a count, not a reference into the
 * live lists.
 */
#pragma once
// A client's data and shutdown sinks for tests: called on its connection's thread, they record
// every delivery for the test to wait on, and answer with a chosen result.
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "hda/opc_hda.h"

namespace mav::hda::test {

class RecordingSink final : public IOPCHDA_DataCallback, public IOPCShutdown {
public:
  struct Delivery {
    enum Kind { DataChange, ReadComplete, Attributes, Cancel } What;
    uint32_t Id;
    mav::com::HRESULT Status;
    std::vector<OPCHDA_ITEM> Items;
    std::vector<mav::com::HRESULT> Errors;
  };

  mav::com::HRESULT QueryInterface(const mav::com::IID& iid, void** object) override {
    // IUnknown goes through the data callback base, as in Unknown(), so that both give the same
    // identity pointer; a direct cast would be ambiguous between the two bases.
    if (iid == mav::com::IID_IUnknown || iid == IID_IOPCHDA_DataCallback)
      *object = static_cast<IOPCHDA_DataCallback*>(this);
    else if (iid == IID_IOPCShutdown)
      *object = static_cast<IOPCShutdown*>(this);
    else
      return *object = nullptr, mav::com::E_NOINTERFACE;
    AddRef();
    return mav::com::S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  // Only counts and never deletes: the sink belongs to the test, which reads refs to see whether
  // the server let go.
  uint32_t Release() override { return --refs; }
  mav::com::IUnknown* Unknown() { return static_cast<IOPCHDA_DataCallback*>(this); }

  mav::com::HRESULT OnDataChange(uint32_t id, mav::com::HRESULT status, const std::vector<OPCHDA_ITEM>& items,
                       const std::vector<mav::com::HRESULT>& errors) override {
    // Runs before Record takes the mutex, which is not recursive, so the hook may call the server
    // even if that leads back into this sink.
    if (onDataChange) onDataChange();
    return Record({Delivery::DataChange, id, status, items, errors});
  }
  mav::com::HRESULT OnReadComplete(uint32_t id, mav::com::HRESULT status, const std::vector<OPCHDA_ITEM>& items,
                         const std::vector<mav::com::HRESULT>& errors) override {
    return Record({Delivery::ReadComplete, id, status, items, errors});
  }
  mav::com::HRESULT OnReadAttributeComplete(uint32_t id, mav::com::HRESULT status, uint32_t, const std::vector<OPCHDA_ATTRIBUTE>& values,
                                  const std::vector<mav::com::HRESULT>& errors) override {
    Delivery d{Delivery::Attributes, id, status, {}, errors};
    // Only the number of attribute values is kept, as that many default items.
    d.Items.resize(values.size());
    return Record(std::move(d));
  }
  mav::com::HRESULT OnCancelComplete(uint32_t id) override { return Record({Delivery::Cancel, id, mav::com::S_OK, {}, {}}); }
  mav::com::HRESULT ShutdownRequest(const QString& reason) override {
    std::lock_guard lock(mutex);
    shutdowns.push_back(reason);
    return mav::com::S_OK;
  }

  std::vector<Delivery> Deliveries() {
    std::lock_guard lock(mutex);
    return deliveries;
  }
  size_t Count(Delivery::Kind kind) {
    std::lock_guard lock(mutex);
    return std::count_if(deliveries.begin(), deliveries.end(), [&](const Delivery& d) { return d.What == kind; });
  }
  QStringList Shutdowns() {
    std::lock_guard lock(mutex);
    return shutdowns;
  }

  std::atomic<mav::com::HRESULT> answer = mav::com::S_OK;
  std::atomic<int> refs = 0;
  //! Called first in OnDataChange, on the connection's thread (a client calling back).
  std::function<void()> onDataChange;

private:
  mav::com::HRESULT Record(Delivery d) {
    std::lock_guard lock(mutex);
    deliveries.push_back(std::move(d));
    return answer;
  }
  std::mutex mutex;
  std::vector<Delivery> deliveries;
  QStringList shutdowns;
};

}  // namespace mav::hda::test
