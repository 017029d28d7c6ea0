#include "hda/frame_check.h"

#include <QMetaType>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>

namespace nsApp {

enum class tFrameCheck::tStep : uint8_t {
  Length,
  Packet,
  Name,
  Flag,
  CallKind,
  Method,
  ArgCount,
  Argument,
  Element,
  Text,
  Strings,
  Variants,
  Fixed,
  Int32,
};

namespace {

// The packets a client sends.
constexpr uint16_t kAttach = 4;
constexpr uint16_t kDetach = 5;
constexpr uint16_t kCall = 6;
constexpr uint16_t kPing = 10;
// An object's name is short; only the gate's is served.
constexpr int64_t kNameBytes = 1024;
// Objects one client attaches to at once.
constexpr size_t kAttachedObjects = 16;
constexpr uint32_t kNullText = 0xFFFFFFFFu;
// The fewest bytes a variant (its type and null flag) and a string (its length) take.
constexpr int64_t kVariantWireBytes = 5;
constexpr int64_t kTextWireBytes = 4;

// The bytes of a scalar's value; 0 for any other kind.
int ScalarBytes(int Type) {
  switch (Type) {
    case QMetaType::Bool: return 1;
    case QMetaType::Int:
    case QMetaType::UInt: return 4;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: return 8;
    default: return 0;
  }
}

}  // namespace

tFrameCheck::tFrameCheck(std::vector<std::vector<int>> Methods, const tLimits& Limits)
    : methods_(std::move(Methods)), limits_(Limits) {
  tasks_.push_back({tStep::Length});
}

bool tFrameCheck::InFrame() const {
  return got_ > 0 || skip_ > 0 || tasks_.size() != 1 || tasks_.back().Step != tStep::Length;
}

int tFrameCheck::Need(const tTask& Task) const {
  switch (Task.Step) {
    case tStep::Packet: return 2;
    case tStep::Flag: return 1;
    case tStep::Argument:
    case tStep::Element: return int(kVariantWireBytes);
    case tStep::Fixed: return Task.Type;
    default: return 4;
  }
}

bool tFrameCheck::Feed(const char* Data, int64_t Size) {
  if (!refusal_.isEmpty()) return false;
  int64_t at = 0;
  while (true) {
    if (skip_ > 0) {
      const int64_t part = std::min(skip_, Size - at);
      if (keepName_) name_.append(Data + at, qsizetype(part));
      skip_ -= part;
      at += part;
      if (skip_ > 0) break;
    }
    if (tasks_.empty()) {
      // The packet is whole: it must fill its frame exactly, or the decoder would lose its place.
      if (frameLeft_ != 0) return Fail(QStringLiteral("после пакета в кадре ещё %1 байт").arg(frameLeft_));
      if (packet_ == kDetach) std::erase(attached_, name_);
      passed_ = fed_ + at;
      tasks_.push_back({tStep::Length});
      lastMethod_ = packet_ == kCall ? method_ : -1;
      lastCost_ = cost_;
      lastItems_ = items_;
      cost_ = 0;
      items_ = 0;
      method_ = -1;
    }
    const tTask& task = tasks_.back();
    const int need = Need(task);
    if (got_ == 0 && task.Step != tStep::Length && need > frameLeft_)
      return Fail(QStringLiteral("кадр кончился посреди пакета"));
    if (at == Size) break;
    const int take = int(std::min<int64_t>(need - got_, Size - at));
    std::memcpy(token_ + got_, Data + at, size_t(take));
    got_ += take;
    at += take;
    if (got_ < need) break;
    got_ = 0;
    if (task.Step != tStep::Length) frameLeft_ -= need;
    const tTask done = task;
    if (--tasks_.back().Count == 0) tasks_.pop_back();
    if (!Take(done, token_)) return false;
  }
  fed_ += Size;
  return true;
}

bool tFrameCheck::Take(const tTask& Task, const unsigned char* Token) {
  const uint32_t word = qFromLittleEndian<quint32>(Token);
  switch (Task.Step) {
    case tStep::Length:
      if (int64_t(word) > limits_.FrameBytes) {
        oversized_ = word;
        refusal_ =
            QStringLiteral("кадр в %1 байт длиннее наибольшего вызова (%2 байт)").arg(word).arg(limits_.FrameBytes);
        return false;
      }
      frameLeft_ = word;
      tasks_.push_back({tStep::Packet});
      return true;
    case tStep::Packet:
      packet_ = qFromLittleEndian<quint16>(Token);
      switch (packet_) {
        case kAttach: tasks_.push_back({tStep::Flag}); break;
        case kDetach:
        case kPing: break;
        case kCall:
          for (tStep step : {tStep::Int32, tStep::Int32, tStep::ArgCount, tStep::Method, tStep::CallKind})
            tasks_.push_back({step});
          break;
        default: return Fail(QStringLiteral("пакета вида %1 клиент не посылает").arg(packet_));
      }
      tasks_.push_back({tStep::Name});
      return true;
    case tStep::Name:
      // A null name is kept as an empty one: neither names an object served.
      name_.clear();
      keepName_ = packet_ == kAttach || packet_ == kDetach;
      if (word == kNullText) return true;
      if (word > kNameBytes || (word & 1) != 0) return Fail(QStringLiteral("имя объекта в %1 байт").arg(word));
      if (word > frameLeft_) return Fail(QStringLiteral("кадр кончился посреди пакета"));
      skip_ = word;
      frameLeft_ -= word;
      return true;
    case tStep::Flag: {
      if (Token[0] > 1) return Fail(QStringLiteral("признак %1 вместо 0 или 1").arg(Token[0]));
      // The flag ends an attach, whose name has come whole.
      if (std::find(attached_.begin(), attached_.end(), name_) != attached_.end())
        return Fail(
            QStringLiteral("объект \"%1\" уже подключён")
                .arg(QString::fromUtf16(reinterpret_cast<const char16_t*>(name_.constData()), name_.size() / 2)));
      if (attached_.size() >= kAttachedObjects)
        return Fail(QStringLiteral("подключено уже %1 объектов").arg(attached_.size()));
      attached_.push_back(name_);
      return true;
    }
    case tStep::CallKind: return word == 0 || Fail(QStringLiteral("вызов вида %1, а не метода").arg(qint32(word)));
    case tStep::Method:
      if (qint32(word) < 0 || word >= methods_.size())
        return Fail(QStringLiteral("метода %1 у объекта нет").arg(qint32(word)));
      method_ = int(word);
      return true;
    case tStep::ArgCount: {
      const std::vector<int>& parameters = methods_[size_t(method_)];
      if (word != parameters.size())
        return Fail(
            QStringLiteral("методу %1 нужно аргументов %2, а пришло %3").arg(method_).arg(parameters.size()).arg(word));
      if (!Charge(int64_t(parameters.size()) * kDecodedVariantBytes)) return false;
      for (size_t i = parameters.size(); i-- > 0;) tasks_.push_back({tStep::Argument, parameters[i]});
      return true;
    }
    case tStep::Argument:
    case tStep::Element: {
      if (Token[4] > 1) return Fail(QStringLiteral("признак пустого значения %1").arg(Token[4]));
      if (Task.Step == tStep::Element && !Charge(kDecodedVariantBytes)) return false;
      // A variant parameter takes what an element may be; any other exactly its own kind, which the
      // method is given as it is.
      if (Task.Step == tStep::Argument && Task.Type != QMetaType::QVariant) {
        if (int(word) != Task.Type) return Fail(QStringLiteral("аргумент вида %1 вместо %2").arg(word).arg(Task.Type));
        switch (Task.Type) {
          case QMetaType::QString: tasks_.push_back({tStep::Text}); return true;
          case QMetaType::QStringList: tasks_.push_back({tStep::Strings}); return true;
          case QMetaType::QVariantList: tasks_.push_back({tStep::Variants, 0, 1, 0}); return true;
          default: break;
        }
      }
      return Value(int(word), Task.Depth);
    }
    case tStep::Text:
      if (word == kNullText) return Charge(kDecodedStringBytes);
      if ((word & 1) != 0) return Fail(QStringLiteral("строка в нечётные %1 байт").arg(word));
      if (word > frameLeft_)
        return Fail(QStringLiteral("строка в %1 байт, а в кадре осталось %2").arg(word).arg(frameLeft_));
      if (!Charge(kDecodedStringBytes + int64_t(word))) return false;
      skip_ = word;
      frameLeft_ -= word;
      return true;
    case tStep::Strings:
    case tStep::Variants: {
      const int64_t least = Task.Step == tStep::Strings ? kTextWireBytes : kVariantWireBytes;
      if (word > limits_.ListItems)
        return Fail(QStringLiteral("список из %1 элементов, больше %2").arg(word).arg(limits_.ListItems));
      if (int64_t(word) * least > frameLeft_)
        return Fail(QStringLiteral("список из %1 элементов, а в кадре осталось %2 байт").arg(word).arg(frameLeft_));
      if (!Charge(kDecodedVariantBytes)) return false;
      items_ = std::max<int64_t>(items_, word);
      if (word == 0) return true;
      if (Task.Step == tStep::Strings)
        tasks_.push_back({tStep::Text, 0, word});
      else
        tasks_.push_back({tStep::Element, 0, word, Task.Depth + 1});
      return true;
    }
    case tStep::Fixed:
    case tStep::Int32: return true;
  }
  return Fail(QStringLiteral("сбой разбора"));
}

bool tFrameCheck::Value(int Type, int Depth) {
  if (const int bytes = ScalarBytes(Type); bytes > 0) {
    tasks_.push_back({tStep::Fixed, bytes});
    return true;
  }
  switch (Type) {
    case QMetaType::UnknownType: return true;
    case QMetaType::QString: tasks_.push_back({tStep::Text}); return true;
    case QMetaType::QVariant:
      if (Depth + 1 > limits_.Nesting)
        return Fail(QStringLiteral("значения вложены глубже %1 уровней").arg(limits_.Nesting));
      if (!Charge(kDecodedVariantBytes)) return false;
      tasks_.push_back({tStep::Element, 0, 1, Depth + 1});
      return true;
    default: return Fail(QStringLiteral("значения вида %1 в вызове быть не может").arg(Type));
  }
}

bool tFrameCheck::Charge(int64_t Bytes) {
  cost_ += Bytes;
  if (cost_ <= limits_.DecodedBytes) return true;
  return Fail(QStringLiteral("вызов занял бы после разбора больше %1 байт").arg(limits_.DecodedBytes));
}

bool tFrameCheck::Fail(const QString& Why) {
  refusal_ = QStringLiteral("кадр отвергнут до разбора: ") + Why;
  return false;
}

}  // namespace nsApp
