#pragma once
// Builds the bytes of a remote client's frames in tests: little-endian fields, strings as a byte
// count and UTF-16, variants as their type and null flag, as the remote-objects stream writes them.
#include <QByteArray>
#include <QString>
#include <QtEndian>

namespace mav::test {

class FrameBytes {
public:
  FrameBytes& U8(quint8 v) { return Put(v); }
  FrameBytes& U16(quint16 v) { return Put(v); }
  FrameBytes& U32(quint32 v) { return Put(v); }
  FrameBytes& Text(const QString& text) {
    U32(quint32(text.size() * 2));
    for (QChar c : text) U16(c.unicode());
    return *this;
  }
  //! A variant's head: its type and null flag.
  FrameBytes& Kind(int Type, quint8 Null = 0) { return U32(quint32(Type)).U8(Null); }
  FrameBytes& Raw(const QByteArray& more) {
    data.append(more);
    return *this;
  }
  //! The frame: the length of the bytes, then the bytes.
  QByteArray Frame() const {
    QByteArray frame(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(data.size()), frame.data());
    return frame + data;
  }
  QByteArray data;

private:
  template <class T>
  FrameBytes& Put(T v) {
    char le[sizeof(T)];
    qToLittleEndian<T>(v, le);
    data.append(le, sizeof(T));
    return *this;
  }
};

}  // namespace mav::test
