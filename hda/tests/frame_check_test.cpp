// The check of a remote client's frames, byte for byte: what passes, what is refused and why, the
// same whether the bytes come at once or one at a time.
#include <QDataStream>
#include <QIODevice>
#include <QMetaType>
#include <QVariant>
#include <QtEndian>

#include <gtest/gtest.h>

#include "frame_bytes.h"
#include "hda/frame_check.h"

namespace {

using nsApp::tFrameCheck;

using Bytes = mav::test::FrameBytes;

// Methods like the gate's: a status, a look-up, a read, a browse.
enum Method { kStatus, kLookUp, kRead, kBrowse };

tFrameCheck::tLimits Limits() { return {4096, 16, 100000, 4}; }

tFrameCheck Check(tFrameCheck::tLimits L = Limits()) {
  return tFrameCheck(
      {{},
       {QMetaType::QStringList, QMetaType::QVariantList},
       {QMetaType::QVariant, QMetaType::QVariant, QMetaType::UInt, QMetaType::Bool, QMetaType::QVariantList},
       {QMetaType::Int, QMetaType::QString}},
      L);
}

// A call's frame: its head, the arguments, a serial id and a property index.
QByteArray Call(int Method, quint32 Count, const Bytes& Args) {
  return Bytes()
      .U16(6)
      .Text("HdaGate")
      .U32(0)
      .U32(quint32(Method))
      .U32(Count)
      .Raw(Args.data)
      .U32(7)
      .U32(quint32(-1))
      .Frame();
}

// The arguments of a read: Start, then a relative end, 10 values, no bounds and the handles.
Bytes ReadArgs(const Bytes& Start, const Bytes& Handles = Bytes().Kind(QMetaType::QVariantList).U32(0)) {
  return Bytes()
      .Raw(Start.data)
      .Kind(QMetaType::QString)
      .Text("NOW")
      .Kind(QMetaType::UInt)
      .U32(10)
      .Kind(QMetaType::Bool)
      .U8(0)
      .Raw(Handles.data);
}

struct Verdict {
  bool passed;
  qint64 passedBytes;
  QString refusal;
};

Verdict FeedAll(const QByteArray& Stream, bool OneByOne, tFrameCheck::tLimits L = Limits()) {
  tFrameCheck check = Check(L);
  bool passed = true;
  if (OneByOne) {
    for (qsizetype i = 0; i < Stream.size() && passed; ++i) passed = check.Feed(Stream.constData() + i, 1);
  } else {
    passed = check.Feed(Stream.constData(), Stream.size());
  }
  return {passed, check.Passed(), check.Refusal()};
}

TEST(FrameCheckTest, PacketsAClientSendsPass) {
  const QByteArray attach = Bytes().U16(4).Text("HdaGate").U8(1).Frame();
  const QByteArray detach = Bytes().U16(5).Text("HdaGate").Frame();
  const QByteArray ping = Bytes().U16(10).Text("HdaGate").Frame();
  const struct {
    const char* what;
    QByteArray stream;
  } cases[] = {
      {"attach", attach},
      {"detach", detach},
      {"ping", ping},
      {"attach with a null name", Bytes().U16(4).U32(0xFFFFFFFF).U8(0).Frame()},
      {"a call without arguments", Call(kStatus, 0, {})},
      {"a look-up", Call(kLookUp, 2,
                         Bytes()
                             .Kind(QMetaType::QStringList)
                             .U32(2)
                             .Text("E\\Котёл")
                             .U32(0xFFFFFFFF)
                             .Kind(QMetaType::QVariantList)
                             .U32(3)
                             .Kind(QMetaType::UInt)
                             .U32(1)
                             .Kind(QMetaType::QString)
                             .Text("2")
                             .Kind(QMetaType::UnknownType, 1))},
      {"a read from a wrapped relative time",
       Call(kRead, 5, ReadArgs(Bytes().Kind(QMetaType::QVariant).Kind(QMetaType::QString).Text("NOW-1D")))},
      {"a read from file time ticks wrapped four times", Call(kRead, 5,
                                                              ReadArgs(Bytes()
                                                                           .Kind(QMetaType::QVariant)
                                                                           .Kind(QMetaType::QVariant)
                                                                           .Kind(QMetaType::QVariant)
                                                                           .Kind(QMetaType::QVariant)
                                                                           .Kind(QMetaType::ULongLong)
                                                                           .U32(1)
                                                                           .U32(2),
                                                                       Bytes()
                                                                           .Kind(QMetaType::QVariantList)
                                                                           .U32(2)
                                                                           .Kind(QMetaType::LongLong)
                                                                           .U32(5)
                                                                           .U32(0)
                                                                           .Kind(QMetaType::Double)
                                                                           .U32(0)
                                                                           .U32(0x40140000)))},
      {"a browse", Call(kBrowse, 2, Bytes().Kind(QMetaType::Int).U32(3).Kind(QMetaType::QString).Text("E"))},
      {"frames back to back", attach + Call(kStatus, 0, {}) + ping + detach},
  };
  for (const auto& c : cases)
    for (bool oneByOne : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (oneByOne ? ", a byte at a time" : ""));
      const Verdict v = FeedAll(c.stream, oneByOne);
      EXPECT_TRUE(v.passed) << v.refusal.toStdString();
      EXPECT_EQ(v.passedBytes, c.stream.size());
    }
}

// Calls written by the stream itself, as the remote-objects client writes its arguments.
TEST(FrameCheckTest, CallsAsTheDataStreamWritesThemPass) {
  const auto frame = [](int Method, const QVariantList& Args) {
    QByteArray packet;
    QDataStream out(&packet, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_2);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(6) << QStringLiteral("HdaGate") << qint32(0) << qint32(Method) << quint32(Args.size());
    for (const QVariant& arg : Args) out << arg;
    out << qint32(3) << qint32(-1);
    return Bytes().Raw(packet).Frame();
  };
  // A variant parameter travels wrapped in a variant.
  const auto wrapped = [](const QVariant& value) { return QVariant(QMetaType::fromType<QVariant>(), &value); };
  const QVariantList handles{quint32(1), quint32(7)};
  const QByteArray stream =
      frame(kRead, {wrapped(QStringLiteral("NOW-1D")), wrapped(quint64(133)), quint32(0), false, handles}) +
      frame(kLookUp, {QStringList{QStringLiteral("E\\a"), QStringLiteral("E\\b")}, handles}) +
      frame(kBrowse, {qint32(1), QString()});
  const Verdict v = FeedAll(stream, false);
  EXPECT_TRUE(v.passed) << v.refusal.toStdString();
  EXPECT_EQ(v.passedBytes, stream.size());
}

// What a call's answer will take is told by its longest list: each frame tells its own, whether
// its bytes come at once or one at a time.
TEST(FrameCheckTest, EachCallTellsItsLongestList) {
  Bytes ids;
  ids.Kind(QMetaType::QStringList).U32(3);
  for (int i = 0; i < 3; ++i) ids.Text(QStringLiteral("E\\p%1").arg(i));
  Bytes nine;
  nine.Kind(QMetaType::QVariantList).U32(9);
  for (quint32 h = 1; h <= 9; ++h) nine.Kind(QMetaType::UInt).U32(h);
  const struct {
    const char* what;
    QByteArray frame;
    int method;
    qint64 items;
  } cases[] = {
      {"three ids, no handles", Call(kLookUp, 2, Bytes().Raw(ids.data).Kind(QMetaType::QVariantList).U32(0)), kLookUp,
       3},
      {"three ids, nine handles", Call(kLookUp, 2, Bytes().Raw(ids.data).Raw(nine.data)), kLookUp, 9},
      {"a read of nine handles", Call(kRead, 5, ReadArgs(Bytes().Kind(QMetaType::QString).Text("NOW-1D"), nine)), kRead,
       9},
      {"no list", Call(kStatus, 0, Bytes()), kStatus, 0},
  };
  for (bool oneByOne : {false, true}) {
    tFrameCheck check = Check();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      bool passed = true;
      if (oneByOne)
        for (qsizetype i = 0; i < c.frame.size() && passed; ++i) passed = check.Feed(c.frame.constData() + i, 1);
      else
        passed = check.Feed(c.frame.constData(), c.frame.size());
      ASSERT_TRUE(passed) << check.Refusal().toStdString();
      EXPECT_EQ(check.LastMethod(), c.method);
      EXPECT_EQ(check.LastItems(), c.items);
    }
  }
}

TEST(FrameCheckTest, WhatCannotBeACallIsRefusedAtItsFirstWrongByte) {
  const auto stringList = [](quint32 count, const QByteArray& rest = {}) {
    return Call(kLookUp, 2, Bytes().Kind(QMetaType::QStringList).U32(count).Raw(rest));
  };
  const auto handles = [](const Bytes& elements) {
    return Call(kLookUp, 2,
                Bytes().Kind(QMetaType::QStringList).U32(0).Kind(QMetaType::QVariantList).Raw(elements.data));
  };
  Bytes deep = Bytes().Kind(QMetaType::QVariantList).U32(1);
  for (int i = 0; i < 5; ++i) deep.Kind(QMetaType::QVariant);
  deep.Kind(QMetaType::UInt).U32(1);
  const struct {
    const char* what;
    QByteArray stream;
    const char* why;
  } cases[] = {
      {"a frame longer than the longest", Bytes().U32(4097).data,
       "кадр в 4097 байт длиннее наибольшего вызова (4096 байт)"},
      {"a handshake", Bytes().U16(1).Text("QtRO 2.0").Frame(), "пакета вида 1 клиент не посылает"},
      {"a property change", Bytes().U16(8).Text("HdaGate").Frame(), "пакета вида 8 клиент не посылает"},
      {"an empty frame", Bytes().Frame(), "кадр кончился посреди пакета"},
      {"a byte after the packet", Bytes().U16(10).Text("HdaGate").U8(0).Frame(), "после пакета в кадре ещё 1 байт"},
      {"a name of odd length", Bytes().U16(10).U32(3).U16(0).U8(0).Frame(), "имя объекта в 3 байт"},
      {"a name longer than the frame", Bytes().U16(10).U32(200).Frame(), "кадр кончился посреди пакета"},
      {"an attach flag of 2", Bytes().U16(4).Text("HdaGate").U8(2).Frame(), "признак 2 вместо 0 или 1"},
      {"a property write", Bytes().U16(6).Text("HdaGate").U32(2).U32(0).U32(0).U32(0).U32(0).Frame(),
       "вызов вида 2, а не метода"},
      {"a method the object lacks", Call(4, 0, {}), "метода 4 у объекта нет"},
      {"a negative method", Call(-1, 0, {}), "метода -1 у объекта нет"},
      {"too few arguments", Call(kLookUp, 1, Bytes().Kind(QMetaType::QStringList).U32(0)),
       "методу 1 нужно аргументов 2, а пришло 1"},
      {"2^32-1 arguments", Call(kStatus, 0xFFFFFFFF, {}), "методу 0 нужно аргументов 0, а пришло 4294967295"},
      {"an int for a string list", Call(kLookUp, 2, Bytes().Kind(QMetaType::Int).U32(0)), "аргумент вида 2 вместо 11"},
      {"a null flag of 2", Call(kLookUp, 2, Bytes().Kind(QMetaType::QStringList, 2).U32(0)),
       "признак пустого значения 2"},
      {"a list inside a list", handles(Bytes().U32(1).Kind(QMetaType::QVariantList).U32(0)),
       "значения вида 9 в вызове быть не может"},
      {"a map", handles(Bytes().U32(1).Kind(QMetaType::QVariantMap).U32(0)), "значения вида 8 в вызове быть не может"},
      {"a byte array", handles(Bytes().U32(1).Kind(QMetaType::QByteArray).U32(0)),
       "значения вида 12 в вызове быть не может"},
      {"a type by name", handles(Bytes().U32(1).Kind(QMetaType::User).Text("QRemoteObjectPackets::QSQ_")),
       "значения вида 65536 в вызове быть не может"},
      {"a map for a time", Call(kRead, 5, Bytes().Kind(QMetaType::QVariantMap).U32(0)),
       "значения вида 8 в вызове быть не может"},
      {"variants five deep", Call(kLookUp, 2, Bytes().Kind(QMetaType::QStringList).U32(0).Raw(deep.data)),
       "значения вложены глубже 4 уровней"},
      {"more items than a call names", stringList(17), "список из 17 элементов, больше 16"},
      {"more items than bytes left", stringList(5, Bytes().U32(0).U32(0).data),
       "список из 5 элементов, а в кадре осталось 16 байт"},
      {"a string longer than the frame", stringList(1, Bytes().U32(1000).data),
       "строка в 1000 байт, а в кадре осталось 8"},
      {"a string of odd length", stringList(1, Bytes().U32(3).U16(0).U8(0).data), "строка в нечётные 3 байт"},
      {"a call that ends inside a handle",
       Bytes()
           .U16(6)
           .Text("HdaGate")
           .U32(0)
           .U32(kLookUp)
           .U32(2)
           .Kind(QMetaType::QStringList)
           .U32(0)
           .Kind(QMetaType::QVariantList)
           .U32(1)
           .Kind(QMetaType::UInt)
           .U16(0)
           .Frame(),
       "кадр кончился посреди пакета"},
  };
  for (const auto& c : cases)
    for (bool oneByOne : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (oneByOne ? ", a byte at a time" : ""));
      const Verdict v = FeedAll(c.stream, oneByOne);
      EXPECT_FALSE(v.passed);
      EXPECT_EQ(v.passedBytes, 0);
      const QString why = QString::fromUtf8(c.why);
      EXPECT_TRUE(v.refusal.endsWith(why)) << v.refusal.toStdString();
    }
  // The declared length of a frame too long is known at once; after a refusal nothing passes.
  tFrameCheck check = Check();
  const QByteArray ping = Bytes().U16(10).Text("HdaGate").Frame();
  EXPECT_FALSE(check.Feed(QByteArray(ping + Bytes().U32(0x7FFFFFF0).data).constData(), ping.size() + 4));
  EXPECT_EQ(check.Oversized(), 0x7FFFFFF0);
  EXPECT_EQ(check.Passed(), ping.size());
  EXPECT_FALSE(check.Feed(ping.constData(), ping.size()));
  EXPECT_EQ(check.Passed(), ping.size());
}

// Each attach makes the host send every later signal of the object once more to the client: an
// object is attached once until it is detached.
TEST(FrameCheckTest, AnObjectIsAttachedOnceAtATime) {
  const auto attach = [](const QString& Name) { return Bytes().U16(4).Text(Name).U8(1).Frame(); };
  const auto detach = [](const QString& Name) { return Bytes().U16(5).Text(Name).Frame(); };
  const QByteArray gate = attach("HdaGate");
  const QByteArray other = attach("Другой");
  const struct {
    const char* what;
    QByteArray stream;
    qsizetype passed;
    const char* why;
  } cases[] = {
      {"attached, detached and attached again", gate + Call(kStatus, 0, {}) + detach("HdaGate") + gate, -1, ""},
      {"two objects", gate + other + detach("Другой") + other, -1, ""},
      {"a detach of an object not attached", detach("HdaGate") + gate, -1, ""},
      {"attached twice", gate + Call(kStatus, 0, {}) + gate, gate.size() + Call(kStatus, 0, {}).size(),
       "объект \"HdaGate\" уже подключён"},
      {"detached from another object only", gate + detach("Другой") + gate, gate.size() + detach("Другой").size(),
       "объект \"HdaGate\" уже подключён"},
  };
  for (const auto& c : cases)
    for (bool oneByOne : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (oneByOne ? ", a byte at a time" : ""));
      const Verdict v = FeedAll(c.stream, oneByOne);
      EXPECT_EQ(v.passed, c.passed < 0);
      EXPECT_EQ(v.passedBytes, c.passed < 0 ? c.stream.size() : c.passed);
      EXPECT_EQ(v.refusal.isEmpty(), c.passed < 0) << v.refusal.toStdString();
      EXPECT_TRUE(v.refusal.isEmpty() || v.refusal.endsWith(QString::fromUtf8(c.why))) << v.refusal.toStdString();
    }
  // A client attaches to few objects.
  QByteArray many;
  for (int i = 0; i < 16; ++i) many += attach(QStringLiteral("O%1").arg(i));
  EXPECT_TRUE(FeedAll(many, false).passed);
  const Verdict v = FeedAll(many + attach("O16"), false);
  EXPECT_FALSE(v.passed);
  EXPECT_EQ(v.passedBytes, many.size());
  EXPECT_TRUE(v.refusal.endsWith(QStringLiteral("подключено уже 16 объектов"))) << v.refusal.toStdString();
}

// A frame's part passes only once it is whole; the check knows a frame is under way.
TEST(FrameCheckTest, OnlyWholeFramesPass) {
  const QByteArray first = Bytes().U16(10).Text("HdaGate").Frame();
  const QByteArray second = Call(kStatus, 0, {});
  const QByteArray stream = first + second;
  tFrameCheck check = Check();
  EXPECT_FALSE(check.InFrame());
  for (qsizetype i = 0; i < stream.size(); ++i) {
    ASSERT_TRUE(check.Feed(stream.constData() + i, 1)) << i;
    const qsizetype fed = i + 1;
    EXPECT_EQ(check.Passed(), fed < first.size() ? 0 : fed < stream.size() ? first.size() : stream.size()) << i;
    EXPECT_EQ(check.InFrame(), fed != first.size() && fed != stream.size()) << i;
  }
}

// What a call would take once decoded is charged as it comes: strings by their bytes, every
// variant and list besides; a call past the bound is refused before its end has come.
TEST(FrameCheckTest, TheDecodedSizeIsBoundedBeforeDecoding) {
  Bytes ids;
  ids.Kind(QMetaType::QStringList).U32(10);
  for (int i = 0; i < 10; ++i) ids.Text(QString(20, u'x'));
  const QByteArray call = Call(kLookUp, 2, Bytes().Raw(ids.data).Kind(QMetaType::QVariantList).U32(0));
  // Two arguments and two lists, ten strings of 40 bytes.
  const qint64 cost = 4 * nsApp::kDecodedVariantBytes + 10 * (nsApp::kDecodedStringBytes + 40);
  tFrameCheck::tLimits limits = Limits();
  limits.DecodedBytes = cost;
  EXPECT_TRUE(FeedAll(call, false, limits).passed);
  limits.DecodedBytes = cost - 1;
  const Verdict refused = FeedAll(call, true, limits);
  EXPECT_FALSE(refused.passed);
  EXPECT_TRUE(refused.refusal.endsWith(QStringLiteral("вызов занял бы после разбора больше %1 байт").arg(cost - 1)))
      << refused.refusal.toStdString();
  // Past the bound at the last string's length: refused before its characters come.
  limits.DecodedBytes = cost - nsApp::kDecodedVariantBytes - 1;
  tFrameCheck check = Check(limits);
  EXPECT_FALSE(check.Feed(call.constData(), call.size() - 8 - 9 - 40));
}

}  // namespace
