#pragma once
// Read requests of the server: raw values of items between two times and item attributes,
// executed against the archive connection.
#include <cstdint>
#include <memory>
#include <vector>

#include "hda/address_space.h"
#include "hda/opc_hda.h"
#include "platform/datetime.h"
#include "automation/variant.h"

namespace nsArch {

//! Values one execution of a request returns at most when the setting "MaxReturnValues" does
//! not say otherwise.
inline constexpr uint32_t kDefaultMaxReturnValues = 500000;
//! Values each raw item of a request may take at least, however many items it names: a client
//! that goes on from the last time it got (which comes again) always gets a new value.
inline constexpr uint32_t kLeastItemValues = 3;
//! The machine's "SOFTWARE\\MAV\\HdaGate" value "MaxReturnValues", else the default.
uint32_t MaxReturnValues();

//! One item (or one attribute) of a request.
struct tValue {
  //! 0 for a raw read, else the attribute asked for.
  uint32_t AttrId = 0;
  uint32_t ClientHandle = 0;
  //! The item record it was asked through: its release drops this value, and no other.
  uint32_t ServerHandle = 0;
  //! The item; none when its handle was not valid.
  std::shared_ptr<tArchive> Archive;
  std::shared_ptr<tParameter> Parameter;

  std::vector<mav::hda::FILETIME> Timestamps;
  std::vector<uint32_t> Qualities;
  std::vector<mav::com::Variant> Values;
  mav::com::HRESULT Result = mav::com::S_OK;
  //! The client released the item while the request was queued.
  bool Dropped = false;
  //! Archive times already delivered by this request, ascending.
  std::vector<mav::TDateTime> DeliveredTimes;
  //! Archive time a repeated read starts at: the latest delivered (0: the request's start).
  mav::TDateTime ReadFrom = 0;

  int32_t getCount() const { return static_cast<int32_t>(Values.size()); }
  //! Notes a delivered time; false when it was delivered before.
  bool RememberRecordTime(mav::TDateTime Time);
  //! Whether a time was delivered before.
  bool WasDelivered(mav::TDateTime Time) const;
};

//! One read request.
struct tReadPars {
  uint32_t ClientTransactionId = 0;
  //! Unique among the live requests of the process.
  uint32_t CancelId = NewCancelId();
  //! The item's client handle (asynchronous attribute reads).
  uint32_t ClientHandle = 0;
  //! UTC.
  mav::TDateTime Start = 0;
  mav::TDateTime End = 0;
  //! Days between deliveries of a repeated read; negative for every other request.
  double UpdateInterval = -1.0;
  bool Done = false;
  bool Cancelled = false;
  bool AttributeRead = false;
  //! S_OK, or S_FALSE when some item failed.
  mav::com::HRESULT Status = mav::com::S_OK;
  //! Items executed (not dropped).
  int32_t Count = 0;
  //! Values one execution returns at most, shared evenly by its raw items (kLeastItemValues each
  //! at least); an item with more answers OPC_S_MOREDATA with its earliest values, ending at a
  //! value, from whose time a next request goes on.
  uint32_t MostValues = kDefaultMaxReturnValues;
  std::vector<tValue> Values;
  //! What the request and its results not yet delivered are charged to its client's holding.
  int64_t RequestBytes = 0;
  int64_t ResultBytes = 0;

  //! A new cancel id.
  static uint32_t NewCancelId();
};

//! The most values a raw request may answer at one execution: each item read its share of MostValues
//! (kLeastItemValues at least), or, in a periodic archive, the slots of its span when fewer (a repeated
//! read's span from the latest time it delivered). Items not read (dropped, or of another address
//! space than Generation) answer none.
uint64_t ValuesBound(const tReadPars& Request, uint64_t Generation);

//! The "Data Type" attribute of an own archive kind: VT_R8, VT_I2, VT_I4, or 0.
int16_t DataTypeOfKind(int Kind);

//! Executes a request in place; raw parts are read on the storage's thread (tServer::Thread), so a
//! caller on another thread must not hold the address-space lock.
void ExecuteRead(tServer& Server, tReadPars& Request);

}  // namespace nsArch
