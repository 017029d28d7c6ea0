#pragma once
// A client of a running HdaGate that sends the gate's calls as frames of its own and keeps the
// answers and signals it gets undecoded, for the program's tests and benchmarks.
#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QVariant>
#include <QtEndian>

#include <map>
#include <memory>
#include <vector>

#include "event_loop.h"
#include "frame_bytes.h"
#include "hda/remote_front.h"
#include "platform/psk_channel.h"

namespace mav::hda::test {

//! A client that speaks to the gate's object in frames of its own and keeps its answers' packets
//! undecoded: many large answers then cost their reader little (a dynamic replica would decode them
//! all on one thread). Over the local socket or TLS.
class FrameClient {
public:
  explicit FrameClient(std::unique_ptr<QIODevice> Device) : device_(std::move(Device)) {}
  //! A client on TLS with Key at Port (a holder of the key) or on the local Socket (this process's
  //! user); not Open() when it cannot connect.
  static std::unique_ptr<FrameClient> Connect(bool Tcp, const QString& Socket, uint16_t Port, const QByteArray& Key) {
    if (Tcp) {
      PskConnectResult result{};
      std::string error;
      return std::make_unique<FrameClient>(
          ConnectPskChannel(QStringLiteral("127.0.0.1"), Port, Key, 10000, result, &error));
    }
    auto local = std::make_unique<QLocalSocket>();
    local->connectToServer(Socket);
    return std::make_unique<FrameClient>(local->waitForConnected(5000) ? std::move(local) : nullptr);
  }
  bool Open() const { return device_ != nullptr; }
  //! The connection, for reading its bytes by hand.
  QIODevice* Device() const { return device_.get(); }
  //! Sends a call of one of the gate's methods; the serial id its answer carries.
  int Call(const char* Method, const QVariantList& Args) {
    const int serial = ++serial_;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Setup(out);
    out << quint16(6) << nsApp::kGateObjectName << qint32(0) << qint32(nsApp::GateMethodIndex(Method))
        << quint32(Args.size());
    for (const QVariant& arg : Args) out << arg;
    out << qint32(serial) << qint32(-1);
    Frame(bytes);
    return serial;
  }
  //! Takes the whole frames that came: answers by serial id, undecoded.
  void Read() {
    if (!device_) return;
    in_ += device_->readAll();
    while (in_.size() >= 4) {
      const qint64 length = qFromLittleEndian<quint32>(in_.constData());
      if (in_.size() < 4 + length) break;
      const QByteArray packet = in_.mid(4, length);
      in_.remove(0, 4 + length);
      QDataStream in(packet);
      Setup(in);
      quint16 kind = 0;
      QString name;
      qint32 serial = 0;
      in >> kind;
      if (kind == 6) Signals.push_back(packet);
      if (kind != 7) continue;
      in >> name >> serial;
      Answers[serial] = packet;
    }
  }
  //! Takes the object's signals, as a dynamic replica does when it attaches.
  void Listen() {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Setup(out);
    out << quint16(4) << nsApp::kGateObjectName << true;
    Frame(bytes);
  }
  //! The signals of a name that came, undecoded.
  std::vector<QByteArray> SignalsOf(const char* Name) const {
    std::vector<QByteArray> found;
    for (const QByteArray& packet : Signals) {
      QDataStream in(packet);
      Setup(in);
      quint16 kind = 0;
      QString name;
      qint32 call = 0, index = -1;
      in >> kind >> name >> call >> index;
      if (index == SignalIndex(Name)) found.push_back(packet);
    }
    return found;
  }
  //! The arguments of a signal's packet.
  static QVariantList SignalArguments(const QByteArray& Packet) { return nsApp::PacketArguments(Packet); }
  //! Waits for the answer of a serial id; its value, or nothing.
  QVariantMap Answer(int Serial) {
    mav::test::WaitFor([&] { return Read(), Answers.count(Serial) > 0; }, mav::test::kEventWaitMs);
    return Answers.count(Serial) ? AnswerValue(Answers[Serial]) : QVariantMap();
  }
  //! The value of an answer packet.
  static QVariantMap AnswerValue(const QByteArray& Packet) {
    QDataStream in(Packet);
    Setup(in);
    quint16 kind = 0;
    QString name;
    qint32 serial = 0;
    QVariant value;
    in >> kind >> name >> serial >> value;
    return value.toMap();
  }
  std::map<int, QByteArray> Answers;
  std::vector<QByteArray> Signals;

private:
  static void Setup(QDataStream& Stream) {
    Stream.setVersion(QDataStream::Qt_6_2);
    Stream.setByteOrder(QDataStream::LittleEndian);
  }
  void Frame(const QByteArray& Packet) { device_->write(mav::test::FrameBytes().Raw(Packet).Frame()); }

  // The index a signal's packet names: the object's signals in order.
  static int SignalIndex(const char* Name) {
    const QMetaObject& meta = nsApp::tGateSource::staticMetaObject;
    int index = 0;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
      const QMetaMethod method = meta.method(i);
      if (method.methodType() != QMetaMethod::Signal) continue;
      if (method.name() == Name) return index;
      ++index;
    }
    return -1;
  }

  std::unique_ptr<QIODevice> device_;
  QByteArray in_;
  int serial_ = 0;
};

}  // namespace mav::hda::test
