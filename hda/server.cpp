/*
 * Serves one client of the history server: it turns item ids into server handles, answers status
 * and browse calls, and reads values at once or through a queue. A synchronous read copies the
 * live items into a request and runs it on the spot. An asynchronous one is pushed onto requests_,
 * executed on a copy by ExecuteQueued, and answered through the subscribed callback by
 * ProcessRequests, which also erases released items and unused browsers. Items, requests and
 * browsers each have their own lock; where two are nested, the archive's lock or requestLock_
 * comes before itemLock_. Memory is charged to holding_, when there is one, before it is used.
 */
#include "hda/server.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "hda/hda_time.h"
#include "platform/main_thread.h"

using mav::com::E_FAIL;
using mav::com::E_INVALIDARG;
using mav::com::E_NOINTERFACE;
using mav::com::E_NOTIMPL;
using mav::com::E_POINTER;
using mav::com::HRESULT;
using mav::com::IID;
using mav::com::S_FALSE;
using mav::com::S_OK;
using namespace mav::hda;

namespace nsSupCom {

// Cookies come from one counter for the whole process, so two connections do not share a sequence.
// When the counter wraps from 4294967295 to 0, the loop steps once more and gives 1, since 0 is
// kept out.
uint32_t NewCookie() {
  static std::atomic<uint32_t> counter = 0;
  uint32_t cookie;
  do cookie = ++counter;
  while (cookie == 0);
  return cookie;
}

}  // namespace nsSupCom

namespace nsSrv {

namespace {

// Counts the request and its values as flat structures; the lists inside the values are left to
// ResultBytesOf, so nothing is counted twice.
int64_t RequestBytesOf(const nsArch::tReadPars& Request) {
  return int64_t(sizeof(nsArch::tReadPars) + Request.Values.size() * sizeof(nsArch::tValue));
}

// What an allocation of a size takes on the heap: with its header, in chunks of 16 bytes, 32 at least.
constexpr int64_t HeapBytes(int64_t Size) { return Size > 0 ? std::max<int64_t>(32, (Size + 8 + 15) / 16 * 16) : 0; }

// What a request's results take until they are delivered: the lists of each of its values (an
// attribute's text is its item's, shared).
int64_t ResultBytesOf(const nsArch::tReadPars& Request) {
  int64_t bytes = 0;
  // An empty list counts 0, any other is rounded up to its chunk: 10 qualities are 40 bytes, and
  // (40 + 23) / 16 * 16 gives 48. DeliveredTimes is counted by its capacity, the other lists by
  // their size.
  for (const nsArch::tValue& value : Request.Values)
    bytes += HeapBytes(int64_t(value.Timestamps.size() * sizeof(FILETIME))) +
             HeapBytes(int64_t(value.Qualities.size() * sizeof(uint32_t))) +
             HeapBytes(int64_t(value.Values.size() * sizeof(mav::com::Variant))) +
             HeapBytes(int64_t(value.DeliveredTimes.capacity() * sizeof(mav::TDateTime)));
  return bytes;
}

// What the answer of an attribute read will take, before it is executed: each attribute by the length
// of the text it will have.
int64_t AttributeAnswerBytesOf(const nsArch::tReadPars& Request) {
  int64_t bytes = 0;
  for (const nsArch::tValue& value : Request.Values) {
    // Dropped values belong to released items and do not get into the answer, so they are charged
    // nothing.
    if (value.Dropped) continue;
    // Only the units attribute of an item with a parameter has a text whose length counts; any
    // other attribute is charged as one with an empty text.
    const bool units = value.AttrId == OPCHDA_ENG_UNITS && value.Parameter;
    bytes += nsApp::kAnswerBytesPerElement + nsApp::AnswerBytesOfAttribute(units ? value.Parameter->Units.size() : 0);
  }
  return bytes;
}

// What an execution of a request may give, as ResultBytesOf counts it: a raw read the most values it
// may answer (nsArch::ValuesBound). An attribute read is executed on its connection's thread as its
// answer is made: by what that answer takes.
int64_t ExecutionBytesOf(const nsArch::tReadPars& Request, uint64_t Generation) {
  if (Request.AttributeRead) return AttributeAnswerBytesOf(Request);
  // The bound is for the whole request, so it is counted as if one list of each kind held all its
  // values: times, qualities, values and delivered times.
  const int64_t values = int64_t(nsArch::ValuesBound(Request, Generation));
  return HeapBytes(values * int64_t(sizeof(FILETIME))) + HeapBytes(values * int64_t(sizeof(uint32_t))) +
         HeapBytes(values * int64_t(sizeof(mav::com::Variant))) + HeapBytes(values * int64_t(sizeof(mav::TDateTime)));
}

// What the answer made of a request's results takes until it has been sent, by the rule of a call's:
// an attribute by the length of its text.
int64_t AnswerBytesOf(const nsArch::tReadPars& Request) {
  // Has to be called before TakeItem or TakeAttribute empties the values, as the sum rests on the
  // lists still being there.
  int64_t bytes = 0;
  for (const nsArch::tValue& value : Request.Values) {
    if (value.Dropped) continue;
    bytes += nsApp::kAnswerBytesPerElement;
    if (!Request.AttributeRead) {
      bytes += int64_t(value.Values.size()) * nsApp::kAnswerBytesPerValue;
      continue;
    }
    for (const mav::com::Variant& v : value.Values)
      bytes += nsApp::AnswerBytesOfAttribute(v.Type() == mav::com::VT_BSTR ? v.AsBstr().size() : 0);
  }
  return bytes;
}

// A handle is never 0, so the 0 that GetItemHandles leaves for an unknown item id cannot match a
// live item. After a wrap the loop skips 0 as NewCookie does.
uint32_t NewServerHandle() {
  static std::atomic<uint32_t> counter = 0;
  uint32_t handle;
  do handle = ++counter;
  while (handle == 0);
  return handle;
}

struct ErrorText {
  HRESULT Code;
  const char* Text;
};

// GetErrorString searches this table from the top and knows no other codes; a code added to the
// server's answers needs its line here to have a text.
constexpr ErrorText kErrorTexts[] = {
    {OPC_E_MAXEXCEEDED, "The maximum number of values requested exceeds the server's limit."},
    {OPC_S_NODATA, "There is no data within the specified parameters."},
    {OPC_S_MOREDATA, "There is more data satisfying the query than was returned."},
    {OPC_E_INVALIDAGGREGATE, "The aggregate requested is not valid."},
    {OPC_S_CURRENTVALUE, "The server only returns current values for the requested item attributes."},
    {OPC_S_EXTRADATA, "Additional data satisfying the query was found."},
    {OPC_W_NOFILTER, "The server does not support this filter."},
    {OPC_E_UNKNOWNATTRID, "The server does not support this attribute."},
    {OPC_E_NOT_AVAIL, "The requested aggregate is not available for the specified item."},
    {OPC_E_INVALIDDATATYPE, "The supplied value for the attribute is not a correct data type."},
    {OPC_E_DATAEXISTS, "Unable to insert - data already present."},
    {OPC_E_INVALIDATTRID, "The supplied attribute ID is not valid."},
    {OPC_E_NODATAEXISTS, "The server has no value for the specified time and item ID."},
    {OPC_S_INSERTED, "The requested insert occurred."},
    {OPC_S_REPLACED, "The requested replace occurred."},
};

//! Resolves a read time; false when its text does not parse.
bool ResolveTime(OPCHDA_TIME* Time, mav::TDateTime& Out) {
  // A text that does not parse comes back as 0, so a text time of 0 counts as a failure, while a
  // numeric time of 0 is accepted. Out is already overwritten when a text fails, but is left alone
  // for a null time.
  if (!Time) return false;
  Out = nsSupHDA::ParseHdaTime(*Time);
  return !(Time->bString && Out == 0);
}

// Only these two codes end the connection's deliveries; any other result of a callback is passed
// over and the next answer is still sent.
bool IsGone(HRESULT hr) { return hr == RPC_S_SERVER_UNAVAILABLE || hr == RPC_S_CALL_FAILED; }

//! A value to read of an item: its client handle, archive and parameter (and the attribute asked for).
nsArch::tValue ValueOf(const tItem& item, uint32_t attrId = 0) {
  // The value holds no link to the tItem itself, so the item may be erased while a request still
  // waits. ProcessRequests later finds the values of an erased item by their ServerHandle. The
  // caller holds itemLock_, since the item is read here.
  nsArch::tValue value;
  value.AttrId = attrId;
  value.ClientHandle = item.ClientHandle;
  value.ServerHandle = item.ServerHandle;
  value.Archive = item.Archive;
  value.Parameter = item.Parameter;
  return value;
}

//! A raw read's values taken into the answer's item; the value is left empty for a next round.
OPCHDA_ITEM TakeItem(nsArch::tValue& value) {
  OPCHDA_ITEM item;
  item.hClient = value.ClientHandle;
  // The count is read while the lists are still in the value, before they are moved out.
  item.dwCount = value.getCount();
  item.pftTimeStamps = std::move(value.Timestamps);
  item.pdwQualities = std::move(value.Qualities);
  item.pvDataValues = std::move(value.Values);
  // A list moved from is only promised to be valid, not empty. Clearing makes ResultBytesOf count
  // these lists as 0 afterwards and leaves nothing old for the next round of a repeated read.
  value.Timestamps.clear();
  value.Qualities.clear();
  value.Values.clear();
  return item;
}

//! An attribute read's values taken into the answer's attribute, likewise.
OPCHDA_ATTRIBUTE TakeAttribute(nsArch::tValue& value) {
  OPCHDA_ATTRIBUTE attribute;
  attribute.hClient = value.ClientHandle;
  attribute.dwNumValues = value.getCount();
  attribute.dwAttributeID = value.AttrId;
  attribute.ftTimeStamps = std::move(value.Timestamps);
  attribute.vAttributeValues = std::move(value.Values);
  value.Timestamps.clear();
  // An attribute's answer has no place for qualities, so they are thrown away here instead of
  // being moved.
  value.Qualities.clear();
  value.Values.clear();
  return attribute;
}

}  // namespace

tServer::tServer(nsArch::tServer& Archive, FILETIME StartTime)
    : archive_(Archive),
      startTime_(StartTime),
      dataPoint_(*this, IID_IOPCHDA_DataCallback),
      shutdownPoint_(*this, IID_IOPCShutdown) {}

tServer::~tServer() = default;

// The base interface is answered through IOPCCommon, so a client comparing base pointers sees one
// identity however it asked. The two read interfaces are separate member objects that send their
// own queries back here.
HRESULT tServer::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  void* found = nullptr;
  if (iid == mav::com::IID_IUnknown || iid == IID_IOPCCommon)
    found = static_cast<IOPCCommon*>(this);
  else if (iid == IID_IOPCHDA_Server)
    found = static_cast<IOPCHDA_Server*>(this);
  else if (iid == mav::com::IID_IConnectionPointContainer)
    found = static_cast<mav::com::IConnectionPointContainer*>(this);
  else if (iid == IID_IOPCHDA_SyncRead)
    found = static_cast<IOPCHDA_SyncRead*>(&syncRead_);
  else if (iid == IID_IOPCHDA_AsyncRead)
    found = static_cast<IOPCHDA_AsyncRead*>(&asyncRead_);
  *object = found;
  // The caller's pointer has been set to null by now, so a failed query leaves nothing stale in it
  // and takes no reference.
  if (!found) return E_NOINTERFACE;
  // One count serves the read interfaces too, as their AddRef and Release forward to this object.
  AddRef();
  return S_OK;
}

// IOPCCommon

HRESULT tServer::SetLocaleID(mav::com::LCID Locale) {
  // The server has a single locale, the one GetLocaleID and QueryAvailableLocaleIDs report; a
  // request for any other is refused and changes nothing.
  return Locale == mav::com::LOCALE_SYSTEM_DEFAULT ? S_OK : E_INVALIDARG;
}

HRESULT tServer::GetLocaleID(mav::com::LCID* Locale) {
  if (!Locale) return E_INVALIDARG;
  *Locale = mav::com::LOCALE_SYSTEM_DEFAULT;
  return S_OK;
}

HRESULT tServer::QueryAvailableLocaleIDs(std::vector<mav::com::LCID>* Locales) {
  if (!Locales) return E_INVALIDARG;
  *Locales = {mav::com::LOCALE_SYSTEM_DEFAULT};
  return S_OK;
}

HRESULT tServer::GetErrorString(HRESULT Error, QString* Text) {
  if (!Text) return E_INVALIDARG;
  // A code outside the table leaves Text as it was and is answered with E_INVALIDARG.
  for (const ErrorText& e : kErrorTexts) {
    if (e.Code != Error) continue;
    *Text = QString::fromLatin1(e.Text);
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT tServer::SetClientName(const QString* Name) {
  if (!Name) return E_INVALIDARG;
  clientName_ = *Name;
  return S_OK;
}

// IOPCHDA_Server

HRESULT tServer::GetItemAttributes(std::vector<OPCHDA_ITEMATTR>* Attributes) {
  // tAsyncRead::ReadAttribute accepts exactly the two ids listed here; an attribute added to this
  // list needs that check extended as well.
  if (!Attributes) return E_INVALIDARG;
  *Attributes = {
      {OPCHDA_DATA_TYPE, QStringLiteral("Data Type"), QStringLiteral("Specifies the data type for the item."),
       mav::com::VT_I2},
      {OPCHDA_ENG_UNITS, QStringLiteral("Eng Units"),
       QStringLiteral("Specifies the label to use in displays to define the units for the item (e.g., kg/sec)."),
       mav::com::VT_BSTR},
  };
  return S_OK;
}

HRESULT tServer::GetAggregates(std::vector<uint32_t>* Ids, QStringList* Names, QStringList* Descriptions) {
  // No aggregates are offered, in keeping with ReadProcessed, which answers E_NOTIMPL. Each list
  // may be null on its own, and a null one is skipped.
  if (Ids) Ids->clear();
  if (Names) Names->clear();
  if (Descriptions) Descriptions->clear();
  return S_OK;
}

HRESULT tServer::GetHistorianStatus(OPCHDA_STATUS* Status) {
  if (!Status) return E_INVALIDARG;
  Status->wStatus = OPCHDA_UP;
  Status->ftCurrentTime = nsSupHDA::DateTimeToFileTime(nsSupHDA::NowUtc());
  Status->ftStartTime = startTime_;
  Status->wMajorVersion = 1;
  Status->wMinorVersion = 1;
  Status->wBuildNumber = 1;
  // What one call returns at most (one item may have all of it); past it items answer
  // OPC_S_MOREDATA.
  Status->dwMaxReturnValues = nsArch::MaxReturnValues();
  Status->szStatusString.clear();
  Status->szVendorInfo = QStringLiteral("Mav HDA OPC Server");
  return S_OK;
}

HRESULT tServer::GetItemHandles(const QStringList& ItemIDs, const std::vector<uint32_t>& ClientHandles,
                                std::vector<uint32_t>* ServerHandles, std::vector<HRESULT>* Errors) {
  // Each id needs a client handle at the same index, so a shorter list is refused before anything
  // is locked; surplus handles are ignored.
  if (!ServerHandles || !Errors || ClientHandles.size() < size_t(ItemIDs.size())) return E_INVALIDARG;
  // Both lists start at full length, so results stay aligned with the ids: for one known and one
  // unknown id the handles are {new handle, 0}, the errors {S_OK, OPC_E_UNKNOWNITEMID} and the
  // call returns S_FALSE.
  ServerHandles->assign(ItemIDs.size(), 0);
  Errors->assign(ItemIDs.size(), S_OK);
  HRESULT result = S_OK;
  // The archive's lock comes before itemLock_ and is held over the whole list of look-ups. Code
  // that needs both has to keep this order, or two threads could wait for each other.
  std::lock_guard space(archive_.Lock());
  std::lock_guard items(itemLock_);
  for (qsizetype i = 0; i < ItemIDs.size(); ++i) {
    const std::optional<nsArch::tItem> found = archive_.FindItem(ItemIDs[i]);
    if (!found) {
      (*Errors)[i] = OPC_E_UNKNOWNITEMID;
      result = S_FALSE;
      continue;
    }
    // The same id named twice gives two entries with different server handles, each released on
    // its own.
    items_.push_front({false, found->Archive, found->Parameter, NewServerHandle(), ClientHandles[i]});
    (*ServerHandles)[i] = items_.front().ServerHandle;
  }
  return result;
}

HRESULT tServer::ReleaseItemHandles(const std::vector<uint32_t>& ServerHandles, std::vector<HRESULT>* Errors) {
  if (!Errors) return E_INVALIDARG;
  Errors->assign(ServerHandles.size(), S_OK);
  HRESULT result = S_OK;
  std::lock_guard items(itemLock_);
  for (size_t i = 0; i < ServerHandles.size(); ++i) {
    // Items already released do not match, so a handle named twice in one call succeeds once: {5,
    // 5} answers {S_OK, OPC_E_INVALIDHANDLE} and S_FALSE.
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const tItem& item) { return item.ServerHandle == ServerHandles[i] && !item.Released; });
    if (it == items_.end()) {
      (*Errors)[i] = OPC_E_INVALIDHANDLE;
      result = S_FALSE;
      continue;
    }
    // The item is only marked here. ProcessRequests erases it, because the values that queued
    // requests hold for this handle have to be dropped in the same step.
    it->Released = true;
  }
  return result;
}

HRESULT tServer::ValidateItemIDs(const QStringList& ItemIDs, std::vector<HRESULT>* Errors) {
  if (!Errors) return E_INVALIDARG;
  Errors->assign(ItemIDs.size(), S_OK);
  HRESULT result = S_OK;
  // The same look-up as in GetItemHandles, but no item is made, so the archive's lock alone is
  // enough.
  std::lock_guard space(archive_.Lock());
  for (qsizetype i = 0; i < ItemIDs.size(); ++i) {
    if (archive_.FindItem(ItemIDs[i])) continue;
    (*Errors)[i] = OPC_E_UNKNOWNITEMID;
    result = S_FALSE;
  }
  return result;
}

HRESULT tServer::CreateBrowse(const std::vector<uint32_t>& AttrIDs, const std::vector<int32_t>&,
                              const std::vector<mav::com::Variant>&, IOPCHDA_Browser** Browser,
                              std::vector<HRESULT>* Errors) {
  if (!Browser) return E_INVALIDARG;
  // No filter is applied: each one is answered with OPC_W_NOFILTER, yet the browser is created and
  // the call succeeds.
  if (Errors) Errors->assign(AttrIDs.size(), OPC_W_NOFILTER);
  std::lock_guard browsers(browserLock_);
  // The list owns the browser and the caller gets a plain pointer. ProcessRequests destroys the
  // browser once its reference count is 0, after which the pointer must not be used.
  browsers_.push_front(std::make_unique<tBrowser>(archive_));
  *Browser = browsers_.front().get();
  return S_OK;
}

// IConnectionPointContainer

HRESULT tServer::EnumConnectionPoints(mav::com::IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  auto* e = new mav::com::Enumerator<mav::com::IEnumConnectionPoints, mav::com::IConnectionPoint*>(
      {&dataPoint_, &shutdownPoint_});
  e->Uncount();
  // This reference is the caller's; the server keeps no pointer to the enumerator.
  e->AddRef();
  *points = e;
  return S_OK;
}

HRESULT tServer::FindConnectionPoint(const IID& iid, mav::com::IConnectionPoint** point) {
  // The points are members of this object, so a pointer handed out is good only as long as the
  // server object lives.
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid == IID_IOPCHDA_DataCallback)
    *point = &dataPoint_;
  else if (iid == IID_IOPCShutdown)
    *point = &shutdownPoint_;
  else
    return mav::com::CONNECT_E_NOCONNECTION;
  return S_OK;
}

// The connection's work

const tItem* tServer::FindLive(uint32_t ServerHandle) const {
  // The caller must hold itemLock_ and keep it while it uses the pointer, because ProcessRequests
  // erases released items. A released item counts as unknown even before it is erased.
  for (const tItem& item : items_)
    if (item.ServerHandle == ServerHandle && !item.Released) return &item;
  return nullptr;
}

HRESULT tServer::QueueRaw(std::shared_ptr<nsArch::tReadPars> Request, const std::vector<uint32_t>& ServerHandles,
                          uint32_t* CancelID, std::vector<HRESULT>* Errors) {
  if (!CancelID || !Errors) return E_INVALIDARG;
  Errors->assign(ServerHandles.size(), S_OK);
  HRESULT result = S_OK;
  // Both locks stay held from the look-up until the request is in the queue. Otherwise an item
  // could be released and erased in between, and ProcessRequests would have marked the dropped
  // values before this request was there to be marked. The order is requestLock_, then itemLock_,
  // as in tAsyncRead::ReadAttribute.
  std::lock_guard requests(requestLock_);
  std::lock_guard items(itemLock_);
  for (size_t i = 0; i < ServerHandles.size(); ++i) {
    const tItem* item = FindLive(ServerHandles[i]);
    if (!item) {
      (*Errors)[i] = OPC_E_INVALIDHANDLE;
      result = S_FALSE;
      continue;
    }
    Request->Values.push_back(ValueOf(*item));
  }
  // Nothing to read: answered by a cancel.
  if (Request->Values.empty()) Request->Cancelled = true;
  *CancelID = Request->CancelId;
  // Charged while the request is still reachable through this pointer; the next line moves it into
  // the queue.
  Charge(*Request, RequestBytesOf(*Request), 0);
  // New requests go to the front, which is why ExecuteQueued walks its list backwards to serve the
  // oldest first.
  requests_.push_front(std::move(Request));
  return result;
}

int64_t tServer::RawValuesBound(const std::vector<uint32_t>& ServerHandles, mav::TDateTime Start, mav::TDateTime End) {
  // This request only serves for measuring: it is filled as a raw read would be, never queued, and
  // gone on return.
  nsArch::tReadPars request;
  request.Start = Start;
  request.End = End;
  request.MostValues = nsArch::MaxReturnValues();
  {
    // The item lock covers only the copying of the items and is let go before the bound is worked
    // out. Handles without a live item add nothing to it.
    std::lock_guard items(itemLock_);
    for (uint32_t handle : ServerHandles)
      if (const tItem* item = FindLive(handle)) request.Values.push_back(ValueOf(*item));
  }
  return int64_t(nsArch::ValuesBound(request, archive_.getGeneration()));
}

size_t tServer::QueuedRequests() {
  std::lock_guard requests(requestLock_);
  return requests_.size();
}

// The pointers are used after browserLock_ is let go, so they hold only until ProcessRequests
// erases a browser whose count has fallen to 0.
std::vector<tBrowser*> tServer::LiveBrowsers() const {
  std::vector<tBrowser*> live;
  std::lock_guard browsers(browserLock_);
  for (const auto& browser : browsers_)
    if (browser->getRefCount() != 0) live.push_back(browser.get());
  return live;
}

// Takes the new totals, not differences, and passes on the change: a request charged 400 and now
// given 0 adds -400. So charging the same totals again changes nothing, and totals of 0 let go of
// everything. The callers hold requestLock_, which guards the two remembered sums.
void tServer::Charge(nsArch::tReadPars& Request, int64_t RequestBytes, int64_t ResultBytes) {
  if (holding_) {
    holding_->Add(nsApp::tHold::Requests, RequestBytes - Request.RequestBytes);
    holding_->Add(nsApp::tHold::Results, ResultBytes - Request.ResultBytes);
  }
  Request.RequestBytes = RequestBytes;
  Request.ResultBytes = ResultBytes;
}

// Executes at most one request with a result, raw reads or attribute reads by the flag, and
// returns whether one was made. ProcessRequests calls it for attribute reads. The execution itself
// runs on a copy without requestLock_, so calls such as Cancel need not wait for it.
bool tServer::ExecuteQueued(bool Raw) {
  if (outputHeld_) return false;
  // Shared pointers keep the requests alive once the lock is let go, even if ProcessRequests
  // removes them from the queue meanwhile.
  std::vector<std::shared_ptr<nsArch::tReadPars>> pending;
  {
    // Where the storage is read, a connection busy with its queue is left for the next step: raw reads
    // of every client wait for that thread, which waits for no connection.
    std::unique_lock requests(requestLock_, std::defer_lock);
    if (Raw && !requests.try_lock()) return false;
    if (!Raw) requests.lock();
    for (const auto& queued : requests_) {
      // A result waits for delivery: the next waits for it to go.
      if (queued->Done && !queued->Cancelled) return false;
      if (!queued->Cancelled) pending.push_back(queued);
    }
  }
  // Oldest first, until one has a result: a repeated read not due yet returns at once.
  bool executed = false;
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    const std::shared_ptr<nsArch::tReadPars>& request = *it;
    nsArch::tReadPars work;
    {
      std::unique_lock requests(requestLock_, std::defer_lock);
      if (Raw && !requests.try_lock()) return executed;
      if (!Raw) requests.lock();
      // The lock was let go since the list was gathered, so the state is looked at again. The last
      // test skips the other kind: with Raw set, a request with AttributeRead set is passed over.
      if (request->Done || request->Cancelled || request->AttributeRead == Raw) continue;
      work = *request;
    }
    // A repeated read not due yet waits for its time, and is charged nothing meanwhile.
    if (work.UpdateInterval >= 0 && mav::CompareDateTime(nsSupHDA::NowUtc(), work.End) < 0) continue;
    // The copy worked on, and its results.
    const int64_t estimate = RequestBytesOf(work) + ExecutionBytesOf(work, archive_.getGeneration());
    // Without room for the estimate nothing is executed; the request stays in the queue as it was
    // and is tried again in a later step.
    if (holding_ && !holding_->Take(nsApp::tHold::Executions, estimate)) return executed;
    nsArch::ExecuteRead(archive_, work);
    // Exactly the sum taken above is given back, whatever the execution really used; the results
    // kept are charged to the request itself further down.
    if (holding_) holding_->Add(nsApp::tHold::Executions, -estimate);
    if (!work.Done) continue;
    executed = true;
    std::lock_guard requests(requestLock_);
    // Cancelled or cleaned meanwhile: the results are not wanted (a changed request runs again).
    if (request->Done || request->Cancelled || request->Values.size() != work.Values.size()) return true;
    // Values are paired by index, which holds because the lists were just found equally long. Only
    // results are carried over, so a Dropped mark set on the request meanwhile is kept.
    for (size_t i = 0; i < work.Values.size(); ++i) {
      nsArch::tValue& to = request->Values[i];
      nsArch::tValue& from = work.Values[i];
      to.Timestamps = std::move(from.Timestamps);
      to.Qualities = std::move(from.Qualities);
      to.Values = std::move(from.Values);
      to.Result = from.Result;
      // DeliveredTimes and ReadFrom are carried back as well and TakeItem leaves them in place, so
      // the next round of a repeated read gets them with its copy.
      to.DeliveredTimes = std::move(from.DeliveredTimes);
      to.ReadFrom = from.ReadFrom;
    }
    request->Status = work.Status;
    request->Count = work.Count;
    // From here on the queue executes nothing more until ProcessRequests has delivered this result
    // or the request is cancelled.
    request->Done = true;
    Charge(*request, RequestBytesOf(*request), ResultBytesOf(*request));
    return true;
  }
  return executed;
}

// Cuts the client off from the address space it knew: browsers below the root are invalidated,
// requests cancelled and items released. Nothing is erased or sent here; the next ProcessRequests
// does both, and the client has to look its items up again.
void tServer::InvalidateForSwitch() {
  {
    std::lock_guard browsers(browserLock_);
    for (const auto& browser : browsers_)
      if (!browser->IsAtRoot()) browser->Invalidate();
  }
  {
    std::lock_guard requests(requestLock_);
    for (const auto& request : requests_) request->Cancelled = true;
  }
  // Taken after requestLock_ is let go. A request queued in between still ends in a cancel,
  // because its items are released here and ProcessRequests then drops all its values.
  std::lock_guard items(itemLock_);
  for (tItem& item : items_) item.Released = true;
}

void tServer::NotifyShutdown(const QString& Reason) {
  for (auto& item : shutdownPoint_.TakeAll()) {
    item.Interface->ShutdownRequest(Reason);
    // Gives back the reference that came with each interface taken from the point, after its one
    // call.
    item.Interface->Release();
  }
}

// One step of the connection, in an order that matters: attribute reads are executed first so that
// they go out in the same step, released items are collected before answers are made so that their
// values stay out, and the callbacks run last, with none of the locks taken here still held.
void tServer::ProcessRequests() {
  // Attribute reads need no storage: made here, delivered at once.
  ExecuteQueued(false);
  {
    std::lock_guard browsers(browserLock_);
    std::erase_if(browsers_, [](const std::unique_ptr<tBrowser>& browser) { return browser->getRefCount() == 0; });
  }

  // The handles are gathered under itemLock_ and used under requestLock_ afterwards. Nesting the
  // two here would reverse the order in which QueueRaw takes them.
  std::vector<uint32_t> dropped;
  {
    std::lock_guard items(itemLock_);
    for (auto it = items_.begin(); it != items_.end();) {
      if (!it->Released) {
        ++it;
        continue;
      }
      dropped.push_back(it->ServerHandle);
      it = items_.erase(it);
    }
  }

  // The answers are taken out under the request lock and made without it, so a client may call
  // back (say, Cancel inside OnDataChange) from its callback.
  struct tAnswer {
    enum { Cancel, DataChange, ReadComplete, Attributes } Kind;
    // The cancel id for a cancel, the client's transaction id for the other kinds.
    uint32_t Id = 0;
    HRESULT Status = S_OK;
    uint32_t ClientHandle = 0;
    std::vector<OPCHDA_ITEM> Items;
    std::vector<OPCHDA_ATTRIBUTE> Values;
    std::vector<HRESULT> Errors;
    //! What it is charged while it is made and sent.
    int64_t Charged = 0;
  };
  std::vector<tAnswer> answers;
  IOPCHDA_DataCallback* sink = nullptr;
  {
    std::lock_guard requests(requestLock_);
    // The values are first marked, then passed over while answers are made, and erased at the end
    // of this block. A request without any values passes the test below too and is cancelled.
    for (const auto& request : requests_)
      for (nsArch::tValue& value : request->Values)
        if (std::find(dropped.begin(), dropped.end(), value.ServerHandle) != dropped.end()) value.Dropped = true;
    // A request whose items were all released is answered by a cancel, executed or not.
    for (const auto& request : requests_)
      if (std::all_of(request->Values.begin(), request->Values.end(),
                      [](const nsArch::tValue& v) { return v.Dropped; }))
        request->Cancelled = true;

    // Answers that wait past their bound hold the next ones back.
    const bool held = outputHeld_ && !dead_ && !dataPoint_.Empty();
    // Null when nothing may be delivered: no subscriber, a client found gone, or output held back.
    // Held counts only when there is a living subscriber, so that for the other two cases finished
    // requests are still cleared away.
    sink = dead_ || held ? nullptr : dataPoint_.First();
    // Results whose answers wait for another delivery of their user, kept for a later step.
    std::vector<const nsArch::tReadPars*> later;
    for (const auto& request : requests_) {
      if (!sink) break;
      // A cancel wins over a finished result: the client is told of the cancel and the values are
      // discarded with the request.
      if (request->Cancelled) {
        answers.push_back({tAnswer::Cancel, request->CancelId});
        continue;
      }
      if (!request->Done) continue;
      tAnswer answer{tAnswer::ReadComplete, request->ClientTransactionId, request->Status, request->ClientHandle};
      // Charged what the answer will take before it is made.
      answer.Charged = holding_ ? AnswerBytesOf(*request) : 0;
      if (holding_ && !holding_->Take(nsApp::tHold::Deliveries, answer.Charged)) {
        // The result stays in its request, still marked done, so it is kept from the clean-up
        // below and tried again in a later step; until then this connection executes nothing new.
        later.push_back(request.get());
        continue;
      }
      for (nsArch::tValue& value : request->Values) {
        if (value.Dropped) continue;
        if (request->AttributeRead)
          answer.Values.push_back(TakeAttribute(value));
        else
          answer.Items.push_back(TakeItem(value));
        // Errors grows together with Items or Values, so the same index means the same item in
        // both, also after dropped values were left out.
        answer.Errors.push_back(value.Result);
      }
      if (request->AttributeRead) {
        answer.Kind = tAnswer::Attributes;
      } else if (request->UpdateInterval >= 0) {
        // A repeated read waits for its next end, charged nothing meanwhile: each answer it makes is
        // charged as it is made.
        answer.Kind = tAnswer::DataChange;
        // The request is opened for its next execution, and its end moves on from the previous
        // end, not from now: with an end of 12:00 and an interval of one minute the next read is
        // due at 12:01, however late this answer was made. An interval of 0 leaves the end in
        // place, so the read is due in every step.
        request->Done = false;
        request->End += request->UpdateInterval;
      }
      // The lists have moved into the answer, which carries its own charge, so a one-shot request
      // now counts only what is left in it until it is erased below.
      if (request->UpdateInterval >= 0)
        Charge(*request, 0, 0);
      else
        Charge(*request, request->RequestBytes, ResultBytesOf(*request));
      answers.push_back(std::move(answer));
    }

    // Delivered one-shot requests and cancelled ones go; a request left without items is
    // cancelled. Without a sink nothing was delivered: finished one-shot requests are discarded
    // all the same, and a finished repeated read waits for a sink.
    std::erase_if(requests_, [this, held, &later](const std::shared_ptr<nsArch::tReadPars>& request) {
      if (std::find(later.begin(), later.end(), request.get()) != later.end()) return false;
      // A negative interval marks a one-shot read; a repeated one goes only when it is cancelled.
      const bool gone = request->Cancelled || (request->Done && request->UpdateInterval < 0);
      // Held back from the sink: kept for delivery.
      if (gone && held) return false;
      // The charge has to be given back before the request is destroyed, since nothing else
      // remembers the sums.
      if (gone) Charge(*request, 0, 0);
      return gone;
    });
    for (const auto& request : requests_) {
      // The changed number of values also tells an execution under way in ExecuteQueued that its
      // copy is out of date, and it throws its results away.
      std::erase_if(request->Values, [](const nsArch::tValue& value) { return value.Dropped; });
      if (request->Values.empty()) request->Cancelled = true;
    }
  }
  // requestLock_ is already let go at this point. Answers exist only if there was a sink, so the
  // pointer is not null below.
  if (answers.empty()) return;

  // The sink stays alive for the walk even if the client unadvises it meanwhile.
  sink->AddRef();
  bool gone = false;
  // An answer sent (or not wanted) is let go with its charge: what is written waits for the client
  // under its own.
  const auto letGo = [this](tAnswer& Answer) {
    Answer.Items = {};
    Answer.Values = {};
    if (!holding_) return;
    if (Answer.Charged >= nsApp::kGiveBackBytes) holding_->NoteFreed();
    // The charge is set to 0 as it is given back, so an answer could not be credited twice; a
    // cancel was charged nothing.
    holding_->Add(nsApp::tHold::Deliveries, -std::exchange(Answer.Charged, 0));
  };
  for (tAnswer& answer : answers) {
    // Once the client is gone the remaining answers are not sent, but the loop goes on so that
    // each gives its charge back.
    if (gone) {
      letGo(answer);
      continue;
    }
    HRESULT hr = S_OK;
    switch (answer.Kind) {
      case tAnswer::Cancel: hr = sink->OnCancelComplete(answer.Id); break;
      case tAnswer::DataChange: hr = sink->OnDataChange(answer.Id, answer.Status, answer.Items, answer.Errors); break;
      case tAnswer::ReadComplete:
        hr = sink->OnReadComplete(answer.Id, answer.Status, answer.Items, answer.Errors);
        break;
      case tAnswer::Attributes:
        hr = sink->OnReadAttributeComplete(answer.Id, answer.Status, answer.ClientHandle, answer.Values,
                                           answer.Errors);
        break;
    }
    letGo(answer);
    if (IsGone(hr)) gone = true;
  }
  sink->Release();
  if (gone) {
    // With the point emptied and dead_ set, later steps get no sink and simply discard finished
    // one-shot and cancelled requests. Nothing in this code sets dead_ back.
    dataPoint_.Clear();
    dead_ = true;
  }
}

// Tear-offs

HRESULT tSyncRead::QueryInterface(const IID& iid, void** object) { return owner_.QueryInterface(iid, object); }
// The read interfaces have no count of their own: a reference to one of them keeps the whole
// server object.
uint32_t tSyncRead::AddRef() { return owner_.AddRef(); }
uint32_t tSyncRead::Release() { return owner_.Release(); }

HRESULT tSyncRead::ReadRaw(OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime, uint32_t, bool,
                           const std::vector<uint32_t>& ServerHandles, std::vector<OPCHDA_ITEM>* Items,
                           std::vector<HRESULT>* Errors) {
  if (!Items || !Errors) return E_INVALIDARG;
  // Emptied before the checks, so a call refused for its times leaves no old results with the
  // caller.
  Items->clear();
  Errors->clear();
  nsArch::tReadPars request;
  if (!ResolveTime(StartTime, request.Start) || !ResolveTime(EndTime, request.End)) return E_INVALIDARG;
  // The limit is the server's own, the same figure GetHistorianStatus reports.
  request.MostValues = nsArch::MaxReturnValues();
  {
    std::lock_guard items(owner_.itemLock_);
    for (uint32_t handle : ServerHandles) {
      const tItem* item = owner_.FindLive(handle);
      // An unknown handle gets an empty value in its place, so that Items and Errors keep the
      // order and length of the handles asked for; its result is whatever ExecuteRead sets.
      request.Values.push_back(item ? ValueOf(*item) : nsArch::tValue());
    }
  }
  // Raw reads run on the storage's thread; no lock is held while waiting.
  nsArch::ExecuteRead(owner_.archive_, request);
  for (nsArch::tValue& value : request.Values) {
    Items->push_back(TakeItem(value));
    Errors->push_back(value.Result);
  }
  return request.Status;
}

// Not offered, like the two reads after it: the lists are emptied so that the caller finds no old
// results beside E_NOTIMPL.
HRESULT tSyncRead::ReadProcessed(OPCHDA_TIME*, OPCHDA_TIME*, FILETIME, const std::vector<uint32_t>&,
                                 const std::vector<uint32_t>&, std::vector<OPCHDA_ITEM>* Items,
                                 std::vector<HRESULT>* Errors) {
  if (Items) Items->clear();
  if (Errors) Errors->clear();
  return E_NOTIMPL;
}

HRESULT tSyncRead::ReadAtTime(const std::vector<FILETIME>&, const std::vector<uint32_t>&,
                              std::vector<OPCHDA_ITEM>* Items, std::vector<HRESULT>* Errors) {
  if (Items) Items->clear();
  if (Errors) Errors->clear();
  return E_NOTIMPL;
}

HRESULT tSyncRead::ReadModified(OPCHDA_TIME*, OPCHDA_TIME*, uint32_t, const std::vector<uint32_t>&,
                                std::vector<OPCHDA_ITEM>* Items, std::vector<HRESULT>* Errors) {
  if (Items) Items->clear();
  if (Errors) Errors->clear();
  return E_NOTIMPL;
}

HRESULT tSyncRead::ReadAttribute(OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime, uint32_t ServerHandle,
                                 const std::vector<uint32_t>& AttrIDs, std::vector<OPCHDA_ATTRIBUTE>* Values,
                                 std::vector<HRESULT>* Errors) {
  if (!Values || !Errors) return E_INVALIDARG;
  Values->clear();
  Errors->clear();
  // The item's parts of the address space stay as they were built: no lock is held while the values
  // are made, so that other clients' look-ups and reads go on meanwhile.
  nsArch::tReadPars request;
  {
    std::lock_guard items(owner_.itemLock_);
    const tItem* item = owner_.FindLive(ServerHandle);
    // The handle is checked before the times, so a call wrong in both is answered with
    // OPC_E_INVALIDHANDLE.
    if (!item) return OPC_E_INVALIDHANDLE;
    if (!ResolveTime(StartTime, request.Start) || !ResolveTime(EndTime, request.End)) return E_INVALIDARG;
    request.AttributeRead = true;
    request.ClientHandle = item->ClientHandle;
    // The ids are not checked here; each gets its value, and the execution's result for it is
    // answered at the same index.
    for (uint32_t id : AttrIDs) request.Values.push_back(ValueOf(*item, id));
  }
  nsArch::ExecuteRead(owner_.archive_, request);
  for (nsArch::tValue& value : request.Values) {
    Values->push_back(TakeAttribute(value));
    Errors->push_back(value.Result);
  }
  return request.Status;
}

HRESULT tAsyncRead::QueryInterface(const IID& iid, void** object) { return owner_.QueryInterface(iid, object); }
uint32_t tAsyncRead::AddRef() { return owner_.AddRef(); }
uint32_t tAsyncRead::Release() { return owner_.Release(); }

// Only builds the request. The client learns of an unparsable time or an unknown handle from this
// call, and of the values from OnReadComplete after a later execution and delivery.
HRESULT tAsyncRead::ReadRaw(uint32_t TransactionID, OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime, uint32_t, bool,
                            const std::vector<uint32_t>& ServerHandles, uint32_t* CancelID,
                            std::vector<HRESULT>* Errors) {
  auto request = std::make_shared<nsArch::tReadPars>();
  request->ClientTransactionId = TransactionID;
  if (!ResolveTime(StartTime, request->Start) || !ResolveTime(EndTime, request->End)) return E_INVALIDARG;
  request->MostValues = nsArch::MaxReturnValues();
  return owner_.QueueRaw(std::move(request), ServerHandles, CancelID, Errors);
}

HRESULT tAsyncRead::AdviseRaw(uint32_t TransactionID, OPCHDA_TIME* StartTime, FILETIME UpdateInterval,
                              const std::vector<uint32_t>& ServerHandles, uint32_t* CancelID,
                              std::vector<HRESULT>* Errors) {
  auto request = std::make_shared<nsArch::tReadPars>();
  request->ClientTransactionId = TransactionID;
  if (!ResolveTime(StartTime, request->Start)) return E_INVALIDARG;
  // Ticks of 100 ns become days, 864000000000 of them to a day: 10 seconds are 100000000 ticks and
  // give about 0.0001157. Setting an interval of 0 or more is what makes the read a repeated one.
  request->UpdateInterval = double(static_cast<int64_t>(UpdateInterval.Ticks())) / 864000000000.0;
  // The first end is now, so the first round is due at once and reads from the start time up to
  // this moment; ProcessRequests moves the end on for each later round.
  request->End = nsSupHDA::NowUtc();
  request->MostValues = nsArch::MaxReturnValues();
  return owner_.QueueRaw(std::move(request), ServerHandles, CancelID, Errors);
}

namespace {
// The common answer of the asynchronous reads that are not offered: nothing is queued, and a
// cancel id of 0 goes out if the caller gave a place for it.
HRESULT NotOffered(uint32_t* CancelID, std::vector<HRESULT>* Errors) {
  if (CancelID) *CancelID = 0;
  if (Errors) Errors->clear();
  return E_NOTIMPL;
}
}  // namespace

HRESULT tAsyncRead::ReadProcessed(uint32_t, OPCHDA_TIME*, OPCHDA_TIME*, FILETIME, const std::vector<uint32_t>&,
                                  const std::vector<uint32_t>&, uint32_t* CancelID, std::vector<HRESULT>* Errors) {
  return NotOffered(CancelID, Errors);
}
HRESULT tAsyncRead::AdviseProcessed(uint32_t, OPCHDA_TIME*, FILETIME, const std::vector<uint32_t>&,
                                    const std::vector<uint32_t>&, uint32_t, uint32_t* CancelID,
                                    std::vector<HRESULT>* Errors) {
  return NotOffered(CancelID, Errors);
}
HRESULT tAsyncRead::ReadAtTime(uint32_t, const std::vector<FILETIME>&, const std::vector<uint32_t>&,
                               uint32_t* CancelID, std::vector<HRESULT>* Errors) {
  return NotOffered(CancelID, Errors);
}
HRESULT tAsyncRead::ReadModified(uint32_t, OPCHDA_TIME*, OPCHDA_TIME*, uint32_t, const std::vector<uint32_t>&,
                                 uint32_t* CancelID, std::vector<HRESULT>* Errors) {
  return NotOffered(CancelID, Errors);
}

HRESULT tAsyncRead::ReadAttribute(uint32_t TransactionID, OPCHDA_TIME* StartTime, OPCHDA_TIME* EndTime,
                                  uint32_t ServerHandle, const std::vector<uint32_t>& AttrIDs, uint32_t* CancelID,
                                  std::vector<HRESULT>* Errors) {
  if (!CancelID || !Errors) return E_INVALIDARG;
  auto request = std::make_shared<nsArch::tReadPars>();
  request->ClientTransactionId = TransactionID;
  request->AttributeRead = true;
  ResolveTime(StartTime, request->Start);
  ResolveTime(EndTime, request->End);
  Errors->assign(AttrIDs.size(), S_OK);
  HRESULT result = S_OK;
  // Both locks are held until the request is queued, in the order and for the reason given in
  // QueueRaw.
  std::lock_guard requests(owner_.requestLock_);
  std::lock_guard items(owner_.itemLock_);
  const tItem* item = owner_.FindLive(ServerHandle);
  if (!item) {
    // No request is queued for an unknown item, so there will be no callback, and the list of
    // errors is emptied as no attribute was looked at.
    Errors->clear();
    return OPC_E_INVALIDHANDLE;
  }
  request->ClientHandle = item->ClientHandle;
  for (size_t i = 0; i < AttrIDs.size(); ++i) {
    // Unknown ids are refused in the call itself and get no value, so the callback carries only
    // the accepted ones: for one good and one bad id, Errors has two entries and the later answer
    // one.
    if (AttrIDs[i] != OPCHDA_DATA_TYPE && AttrIDs[i] != OPCHDA_ENG_UNITS) {
      (*Errors)[i] = OPC_E_INVALIDATTRID;
      result = S_FALSE;
      continue;
    }
    request->Values.push_back(ValueOf(*item, AttrIDs[i]));
  }
  // With no attribute accepted there is nothing to execute, and the client gets OnCancelComplete
  // instead of values.
  if (request->Values.empty()) request->Cancelled = true;
  *CancelID = request->CancelId;
  owner_.Charge(*request, RequestBytesOf(*request), 0);
  owner_.requests_.push_front(std::move(request));
  return result;
}

// Only marks the request; OnCancelComplete follows from the next ProcessRequests that can deliver.
// A client may call this from inside a callback, because callbacks are made without requestLock_.
HRESULT tAsyncRead::Cancel(uint32_t CancelID) {
  std::lock_guard requests(owner_.requestLock_);
  // Without a subscriber nobody could be told that the cancel is complete, so the call is refused.
  if (owner_.dataPoint_.Empty()) return E_INVALIDARG;
  for (const auto& request : owner_.requests_) {
    // Cancelling again before the request has left the queue succeeds again; an id no longer or
    // never in the queue ends in E_FAIL.
    if (request->CancelId != CancelID) continue;
    request->Cancelled = true;
    return S_OK;
  }
  return E_FAIL;
}

}  // namespace nsSrv
