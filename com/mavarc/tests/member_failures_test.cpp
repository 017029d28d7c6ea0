// Every member of every class a client reaches, called through IDispatch as a script calls it,
// with nothing, zero, negative, extreme and foreign arguments: on objects made directly, on the
// children of a storage that is not connected and on those of a connected one. Whatever fails
// says what and why; nothing ends in a crash or an unexpected error. Windows the members open are
// closed as they come; files they write go into a folder of the test's own.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "archive_objects_fixture.h"

namespace mavtest {
namespace {

const InterfaceInfo* InfoOf(const IID& iid) {
  for (const auto& i : Interfaces)
    if (i.Iid == iid) return i.Info;
  return nullptr;
}

class MemberFailures : public ArchiveObjects {
protected:
  void SetUp() override {
    ArchiveObjects::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(files.isValid());
    home = QDir::currentPath();
    QDir::setCurrent(files.path());
    // Dialogs, message boxes and menus the members open are closed at once.
    connect = QObject::connect(&closer, &QTimer::timeout, [] {
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    closer.start(5);
    foreign = NewStorage();
  }
  void TearDown() override {
    closer.stop();
    QObject::disconnect(connect);
    foreign.Reset();
    QDir::setCurrent(home);
    ArchiveObjects::TearDown();
  }

  // Arguments of one kind of call for a parameter's type: the k-th of a list, cycling.
  Variant Argument(const ParamInfo& param, size_t k) {
    const VARTYPE type = param.Type;
    static const QString kLong(40000, QChar(u'Я'));
    if (type & VT_ARRAY) {
      const VARTYPE element = type & ~VT_ARRAY;
      switch (k % 3) {
        case 0: return Variant::Array(SafeArray(element, 0, 0));
        case 1: return Variant::Array(SafeArray(element, -5, 2));
        default: {
          SafeArray array(element, 0, 3);
          for (int32_t i = 0; i < 3; ++i) {
            const Variant v = element == VT_BSTR ? Variant::Bstr(kLong) : Variant::R8(i == 0 ? -1 : 2147483647.0);
            Variant converted;
            if (Succeeded(v.ChangeType(element, converted))) array.Set(i, converted);
          }
          return Variant::Array(array);
        }
      }
    }
    switch (type) {
      case VT_I2: {
        const int16_t values[] = {0, -1, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
        return Variant::I2(values[k % 4]);
      }
      case VT_I4: {
        const int32_t values[] = {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
        return Variant::I4(values[k % 4]);
      }
      case VT_BOOL: return Variant::Bool(k % 2 == 1);
      case VT_R8:
      case VT_DATE: {
        const double values[] = {0, -1, std::nan(""), std::numeric_limits<double>::infinity(), -1e308, 1e308};
        const double v = values[k % 6];
        return type == VT_DATE ? Variant::Date(v) : Variant::R8(v);
      }
      case VT_BSTR: {
        const QString values[] = {QString(), QStringLiteral("\x01\t\"'<>%s\\..\\*?"), kLong};
        return Variant::Bstr(values[k % 3]);
      }
      case VT_DISPATCH:
        // Nothing, or an object of another kind than the member wants.
        return k % 2 ? Variant::Dispatch(foreign.Get()) : Variant::Dispatch(nullptr);
      case VT_UNKNOWN: return k % 2 ? Variant::Unknown(foreign.Get()) : Variant::Unknown(nullptr);
      case VT_VARIANT: {
        const Variant values[] = {Variant(), Variant::I4(-1), Variant::Bstr(kLong)};
        return values[k % 3];
      }
      default: return Variant::I4(0);
    }
  }

  // Calls the members of an object's default interface (its property gets first, or the rest) a
  // few times; failures without a text are gathered as "Class.Member".
  void Sweep(const QString& owner, IDispatch* object, const IID& iid, bool gets) {
    const InterfaceInfo* info = InfoOf(iid);
    ASSERT_TRUE(info) << owner.toStdString();
    for (const MemberInfo& member : info->Members) {
      if (!member.Call) continue;  // records as parameters: reached through the interface only
      if ((member.Kind == MemberKind::Get) != gets) continue;
      const QString name = owner + u'.' + QString::fromLatin1(member.Name.data(), member.Name.size()) +
                           (member.Kind == MemberKind::Put ? QStringLiteral("(put)") : QString());
      // Zero, negative, least, greatest and foreign arguments, then none at all.
      for (size_t k = 0; k <= 4; ++k) {
        std::vector<Variant> outs(member.Params.size());
        std::vector<Variant> args;
        for (size_t p = 0; p < member.Params.size(); ++p) {
          const ParamInfo& param = member.Params[p];
          if (param.Dir == ParamDir::RetVal) continue;
          if (k == 4) break;
          args.push_back(param.Dir == ParamDir::In ? Argument(param, k) : Variant::ByRefVariant(&outs[p]));
        }
        const bool put = member.Kind == MemberKind::Put || member.Kind == MemberKind::PutRef;
        if (put && args.empty()) continue;
        Variant putValue;
        if (put) {
          putValue = args.back();
          args.pop_back();
        }
        DispArgs call = put ? DispArgs::Put(putValue) : DispArgs(std::vector<Variant>(args));
        uint16_t flags = DISPATCH_METHOD;
        if (member.Kind == MemberKind::Get) flags = DISPATCH_PROPERTYGET;
        if (member.Kind == MemberKind::Put) flags = DISPATCH_PROPERTYPUT;
        if (member.Kind == MemberKind::PutRef) flags = DISPATCH_PROPERTYPUTREF;
        Variant result;
        EXCEPINFO exception;
        uint32_t argError = 0;
        const HRESULT hr = put && !args.empty() ? DISP_E_BADPARAMCOUNT
                                                : object->Invoke(member.DispId, IID_NULL, 0, flags, call.Params(),
                                                                 &result, &exception, &argError);
        ++calls;
        if (hr == DISP_E_EXCEPTION) {
          ++failures;
          if (exception.bstrDescription.trimmed().isEmpty()) silent.insert(name);
          if (exception.scode == E_UNEXPECTED) unexpected.insert(name);
        }
        // Objects the call handed out are swept as well, once per class.
        if (result.Type() == VT_DISPATCH && result.AsDispatch()) Collect(name, result.AsDispatch());
        for (const Variant& out : outs)
          if (out.Type() == VT_DISPATCH && out.AsDispatch()) Collect(name, out.AsDispatch());
      }
    }
  }

  // An object a member answered with: kept for a sweep of its own when its class is new.
  void Collect(const QString& from, IDispatch* object) {
    for (const auto& c : CoClasses) {
      ComPtr<IUnknown> typed;
      if (object->QueryInterface(c.DefaultIid, typed.PutVoid()) != S_OK) continue;
      const QString name = QString::fromLatin1(c.Name.data(), c.Name.size());
      if (swept.insert(name).second) pending.push_back({from + u'>' + name, ComPtr<IDispatch>(object), c.DefaultIid});
      return;
    }
  }

  // Sweeps an object's property gets, then every object reached from it, then its other members:
  // the children meet their parent as it was handed over.
  void SweepAll(const QString& owner, IDispatch* object, const IID& iid) {
    const size_t mine = pending.size();
    Sweep(owner, object, iid, true);
    while (pending.size() > mine) {
      auto next = std::move(pending.back());
      pending.pop_back();
      SweepAll(next.name, next.object.Get(), next.iid);
    }
    Sweep(owner, object, iid, false);
    while (pending.size() > mine) {
      auto next = std::move(pending.back());
      pending.pop_back();
      SweepAll(next.name, next.object.Get(), next.iid);
    }
  }

  struct Pending {
    QString name;
    ComPtr<IDispatch> object;
    IID iid;
  };

  QTemporaryDir files;
  QString home;
  QTimer closer;
  QMetaObject::Connection connect;
  ComPtr<ImavArcStorage> foreign;
  std::vector<Pending> pending;
  std::set<QString> swept;
  std::set<QString> silent;
  std::set<QString> unexpected;
  int calls = 0;
  int failures = 0;
};

std::string Names(const std::set<QString>& names) {
  QStringList list(names.begin(), names.end());
  return QString("%1: %2").arg(list.size()).arg(list.join(u", ")).toStdString();
}

}  // namespace

// Objects made directly by their class: the unbound children, the readers, the report, the view.
TEST_F(MemberFailures, ObjectsMadeByTheirClassSayWhy) {
  for (const auto& c : CoClasses) {
    if (!c.Creatable) continue;
    SCOPED_TRACE(std::string(c.Name));
    ComPtr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(c.Clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, object.PutVoid()), S_OK);
    SweepAll(QString::fromLatin1(c.Name.data(), c.Name.size()), object.Get(), c.DefaultIid);
  }
  RecordProperty("calls", calls);
  RecordProperty("failures", failures);
  EXPECT_TRUE(silent.empty()) << Names(silent);
  EXPECT_TRUE(unexpected.empty()) << Names(unexpected);
}

// A storage that is not connected and a connected one with archives of every kind, with every
// object they hand out.
TEST_F(MemberFailures, StoragesAndTheirChildrenSayWhy) {
  for (const auto kind : {taEvent, taNoPeriodicAnalog, taNoPeriodicCounter, taLogBookOG}) ASSERT_TRUE(NoPeriodic(kind));
  for (const auto kind : {taPeriodicAnalog, taPeriodicCounter}) ASSERT_TRUE(Periodic(kind, tpMinute));
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "not connected");
    auto storage = connected ? OpenStorage() : NewStorage();
    ASSERT_TRUE(storage);
    swept.clear();
    SweepAll(connected ? "Connected" : "NotConnected", storage.Get(), IID_ImavArcStorage);
  }
  RecordProperty("calls", calls);
  RecordProperty("failures", failures);
  EXPECT_TRUE(silent.empty()) << Names(silent);
  EXPECT_TRUE(unexpected.empty()) << Names(unexpected);
}

}  // namespace mavtest
