/*
 * Streams worksheet rows as XML into raw deflate data, then rebuilds an xlsx package with those
 * rows spliced into its sheets. The caller brackets cells between StartRow and EndRow; their XML
 * gathers in State's buffer, which is deflated when the next write would not fit, while CRC and
 * size are kept of the raw text. WritePackage walks the entries of an existing zip, copying the
 * ordinary ones still compressed. A sheet becomes three deflate pieces joined end to end: the XML
 * before the rows, the rows, and the XML after them, with the CRCs combined instead of computed
 * again.
 */
#include "xlsx_sheet.h"

#include "export_options.h"

#include <QFile>
#include <QIODevice>
#include <QString>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zip.h>
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace mav::report::xlsx {
namespace {

// Raw text gathered before it is deflated; big enough that deflate runs on long stretches.
constexpr size_t kChunk = 256 * 1024;

// Twenty digits hold the largest uint64_t, so the conversion cannot run out of range; the caller
// must have room for the digits its value takes.
char* PutUnsigned(char* p, uint64_t value) { return std::to_chars(p, p + 20, value).ptr; }

// "A", "Z", "AA", ... for a 0-based column.
char* PutColumn(char* p, uint32_t column) {
  // Three letters reach 18278 columns and four 475254, so a uint16_t column fits.
  char letters[4];
  int n = 0;
  // There is no zero digit, hence the - 1 in both places. Column 27 starts with c = 28, giving
  // 'B', then c = 1, giving 'A'; the letters come out last first and are reversed to "AB".
  for (uint32_t c = column + 1; c > 0; c = (c - 1) / 26) letters[n++] = static_cast<char>('A' + (c - 1) % 26);
  while (n > 0) *p++ = letters[--n];
  return p;
}

std::string CellName(uint32_t row, uint32_t column) {
  char buffer[32];
  char* p = PutColumn(buffer, column);
  p = PutUnsigned(p, uint64_t{row} + 1);
  return std::string(buffer, p);
}

bool IsHex(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// "_xHHHH_": the spreadsheet would read it as an escaped character.
bool LooksEscaped(const char16_t* p, qsizetype left) {
  // The length is tested first because the six units after p are read. p[0] is left to PutText,
  // which asks only at an underscore.
  return left >= 7 && p[1] == 'x' && IsHex(p[2]) && IsHex(p[3]) && IsHex(p[4]) && IsHex(p[5]) && p[6] == '_';
}

char* PutEscape(char* p, uint16_t code) {
  static const char kHex[] = "0123456789ABCDEF";
  *p++ = '_';
  *p++ = 'x';
  // Takes the four hex digits from the top: 0x5F comes out as "_x005F_", seven bytes, the most
  // PutText writes for one unit.
  for (int shift = 12; shift >= 0; shift -= 4) *p++ = kHex[(code >> shift) & 0xF];
  *p++ = '_';
  return p;
}

bool IsSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The rows are many and alike: ISA-L's fast level packs them a few times faster than zlib's
// fastest, and nearly as small.
bool Deflate(isal_zstream& z, const char* in, size_t size, uint16_t flush, std::string& out) {
  // ISA-L does not write through next_in; the cast only satisfies its type.
  z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in));
  z.avail_in = static_cast<uint32_t>(size);
  z.flush = flush;
  // Input used up is not enough to stop: a completely filled output buffer may mean more is
  // pending in the stream, so another round is made.
  do {
    const size_t old = out.size();
    const size_t room = std::max<size_t>(64 * 1024, size / 4);
    out.resize(old + room);
    z.next_out = reinterpret_cast<uint8_t*>(out.data() + old);
    z.avail_out = static_cast<uint32_t>(room);
    const int rc = isal_deflate(&z);
    // Cuts off the part of the room the call left unused, so out ends exactly at the last deflated
    // byte.
    out.resize(old + room - z.avail_out);
    if (rc != COMP_OK) return false;
  } while (z.avail_in > 0 || z.avail_out == 0);
  return true;
}

// Appends deflated data of in to out; flush as deflate takes it.
bool Deflate(z_stream& z, const char* in, size_t size, int flush, std::string& out) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
  z.avail_in = static_cast<uInt>(size);
  do {
    const size_t old = out.size();
    const size_t room = std::max<size_t>(64 * 1024, size / 4);
    out.resize(old + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + old);
    z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z, flush);
    out.resize(old + room - z.avail_out);
    // Z_BUF_ERROR is not a failure here. It comes when the previous round ended just as its buffer
    // filled and nothing is left to do; avail_out is then not 0 and the next test ends the loop.
    if (rc == Z_STREAM_ERROR) return false;
    if (z.avail_out != 0 && z.avail_in == 0) return true;
  } while (true);
}

// One piece of a sheet's deflate stream: the text whole, ending at a byte boundary, final or not.
struct Piece {
  std::string deflated;
  uint32_t crc = 0;
  uint64_t size = 0;
};

bool DeflatePiece(const std::string& text, bool final, Piece& piece) {
  // Negative window bits ask for raw deflate without the zlib header and checksum, as a zip entry
  // stores it.
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // Z_SYNC_FLUSH ends on a byte boundary without marking a last block, so another piece can follow
  // directly; Z_FINISH marks the last block and so belongs to the sheet's last piece alone.
  const bool ok = Deflate(z, text.data(), text.size(), final ? Z_FINISH : Z_SYNC_FLUSH, piece.deflated);
  deflateEnd(&z);
  // The CRC is of the raw text, as the zip entry needs it, not of the deflated bytes.
  piece.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  piece.size = text.size();
  return ok;
}

// Writes the XML text of a cell text at p (room for 7 bytes a unit): escaped, UTF-8, characters
// XML cannot hold as the spreadsheet's "_xHHHH_".
char* PutText(char* p, QStringView text) {
  const auto* s = reinterpret_cast<const char16_t*>(text.utf16());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c < 0x80) {
      if (c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '_') {
        *p++ = static_cast<char>(c);
      } else if (c == '&') {
        std::memcpy(p, "&amp;", 5);
        p += 5;
      } else if (c == '<') {
        std::memcpy(p, "&lt;", 4);
        p += 4;
      } else if (c == '>') {
        std::memcpy(p, "&gt;", 4);
        p += 4;
      } else if (c == '_') {
        // A literal "_x0041_" would be read as "A", so its first underscore is escaped:
        // "_x005F_x0041_" reads back as the text typed. Other underscores stay as they are.
        p = LooksEscaped(s + i, n - i) ? PutEscape(p, '_') : (*p = '_', p + 1);
      } else if (c == '\t' || c == '\n') {
        *p++ = static_cast<char>(c);
      } else {
        // Carriage return lands here as well: XML allows it, but a parser turns a bare one into a
        // line feed, while "_x000D_" survives.
        p = PutEscape(p, c);
      }
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A pair is joined and ++i skips its low half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // U+1F600, four bytes for two units.
      if (c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        const char32_t u = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (s[++i] - 0xDC00);
        *p++ = static_cast<char>(0xF0 | (u >> 18));
        *p++ = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (u & 0x3F));
      } else {  // a lone half: the replacement character
        std::memcpy(p, "\xEF\xBF\xBD", 3);
        p += 3;
      }
    } else if (c >= 0xFFFE) {  // not an XML character
      p = PutEscape(p, c);
    } else {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return p;
}

// A number at p (room for 32 bytes): an integer as such, else the shortest text that reads back
// as the same double.
char* PutNumber(char* p, double value) {
  // Below 1e15 the cast to int64_t is exact, so 3.0 prints as "3". Negative zero is kept out
  // because the cast would lose its sign.
  if (std::trunc(value) == value && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value)))
    return std::to_chars(p, p + 32, static_cast<int64_t>(value)).ptr;
  char* end = std::to_chars(p, p + 32, value, std::chars_format::general).ptr;
  for (; p < end; ++p)
    if (*p == 'e') *p = 'E';
  return end;
}

template <size_t N>
char* Put(char* p, const char (&text)[N]) {
  // N counts the literal's terminating zero, which must not get into the XML.
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

}  // namespace

// What SheetCells gathers while rows are written. crc and size cover only text already flushed, so
// they are complete once Finish has run; merges and the used range are kept aside because they go
// outside the rows.
struct SheetCells::State {
  std::unique_ptr<isal_zstream> z;  // large: gone once the rows are out
  std::unique_ptr<uint8_t[]> levelBuffer;
  bool failed = false;
  bool finished = false;
  // Raw text not yet deflated.
  std::unique_ptr<char[]> text;
  size_t used = 0, capacity = 0;
  std::string deflated;
  uint32_t crc = 0;
  uint64_t size = 0;
  // The current row: its number's digits, height, whether its start tag is out.
  char row[12] = {};
  size_t rowLength = 0;
  uint32_t rowNumber = 0;
  // Negative means the row has no height of its own.
  double height = -1;
  bool rowOpen = false;
  bool inRow = false;
  // First above last marks an empty range; Dimension tests for that, and min and max need no
  // special case for the first row or cell.
  uint32_t firstRow = std::numeric_limits<uint32_t>::max(), lastRow = 0;
  uint32_t firstColumn = std::numeric_limits<uint32_t>::max(), lastColumn = 0;
  std::string merges;
  size_t mergeCount = 0;
  size_t cutTexts = 0;

  //! Room for n more bytes: deflates what is there when it would not fit.
  char* Room(size_t n) {
    if (used + n > capacity) {
      Flush(false);
      // After a flush that went through the buffer holds nothing, so a larger one can take its
      // place without copying.
      if (n > capacity) {
        capacity = n;
        text = std::make_unique<char[]>(capacity);
      }
    }
    return text.get() + used;
  }
  // Commits what was written from the pointer Room gave. Until then no second Room may be called,
  // as it could flush or replace the buffer under p.
  void Done(char* p) { used = static_cast<size_t>(p - text.get()); }
  void Flush(bool end) {
    if (!z) failed = true;  // written to after the end
    if (failed) return;
    // Gives the same CRC-32 as zlib's crc32, carried on from chunk to chunk, which lets WriteSheet
    // combine it with the CRCs of the other pieces.
    crc = crc32_gzip_refl(crc, reinterpret_cast<const uint8_t*>(text.get()), used);
    size += used;
    // Between chunks the stream may hold data back. The closing SYNC_FLUSH brings it all out and
    // stops on a byte boundary without a last block, so the sheet's tail can follow.
    failed = !Deflate(*z, text.get(), used, end ? SYNC_FLUSH : NO_FLUSH, deflated);
    used = 0;
  }
  // Leaves the tag without its end: Cell adds ">" since cells follow, EndRow adds "/>" for a row
  // without any.
  char* OpenRow(char* p) {
    p = Put(p, "<row r=\"");
    std::memcpy(p, row, rowLength);
    p += rowLength;
    *p++ = '"';
    if (height >= 0) {
      p = Put(p, " ht=\"");
      p = PutNumber(p, height);
      p = Put(p, "\" customHeight=\"1\"");
    }
    rowOpen = true;
    // Rows count towards the used range here, so a row with neither cells nor height does not
    // widen it.
    firstRow = std::min(firstRow, rowNumber);
    lastRow = std::max(lastRow, rowNumber);
    return p;
  }
  // "<c r=.. s=.. t=..": the cell's start tag, left open.
  char* Cell(uint16_t column, int style, const char* type, size_t more) {
    // This one call serves the row's start tag, the cell's tag and what the caller appends before
    // Done, so p stays valid throughout; more is the room for the caller's content.
    char* p = Room(128 + more);
    // The first cell brings out the row's start tag, which StartRow only prepared.
    if (!rowOpen) {
      p = OpenRow(p);
      *p++ = '>';
    }
    firstColumn = std::min<uint32_t>(firstColumn, column);
    lastColumn = std::max<uint32_t>(lastColumn, column);
    p = Put(p, "<c r=\"");
    // The reference is the column's letters and the digits StartRow stored: column 27 in row index
    // 11 gives "AB12".
    p = PutColumn(p, column);
    std::memcpy(p, row, rowLength);
    p += rowLength;
    *p++ = '"';
    // A cell without s has style 0, so writing it would add nothing.
    if (style > 0) {
      p = Put(p, " s=\"");
      p = PutUnsigned(p, static_cast<uint64_t>(style));
      *p++ = '"';
    }
    if (type) {
      p = Put(p, " t=\"");
      const size_t length = std::strlen(type);
      std::memcpy(p, type, length);
      p += length;
      *p++ = '"';
    }
    return p;
  }
};

SheetCells::SheetCells() : d_(std::make_unique<State>()) {
  d_->capacity = kChunk;
  d_->text = std::make_unique<char[]>(kChunk);
  d_->z = std::make_unique<isal_zstream>();
  // The init call resets the level and its buffer, so both are set after it. Level 1 needs a work
  // buffer from the caller, and levelBuffer must live as long as z.
  isal_deflate_init(d_->z.get());
  d_->z->level = 1;
  d_->levelBuffer = std::make_unique<uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
  d_->z->level_buf = d_->levelBuffer.get();
  d_->z->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
}

// Defaulted here, where State is complete, because destroying the unique_ptr needs its full type.
SheetCells::~SheetCells() = default;
SheetCells::SheetCells(SheetCells&&) noexcept = default;
SheetCells& SheetCells::operator=(SheetCells&&) noexcept = default;

// Writes nothing yet, only notes the row. Rows and cells go out in the order of the calls and are
// not sorted, so the caller must give both ascending.
void SheetCells::StartRow(uint32_t row, double height) {
  State& d = *d_;
  // Rows count from 1 in the sheet. Widening first keeps the largest uint32_t from wrapping to 0,
  // and its ten digits fit row.
  d.rowLength = static_cast<size_t>(PutUnsigned(d.row, uint64_t{row} + 1) - d.row);
  d.rowNumber = row;
  d.height = height;
  d.rowOpen = false;
  d.inRow = true;
}

void SheetCells::EndRow() {
  State& d = *d_;
  if (d.rowOpen) {
    d.Done(Put(d.Room(8), "</row>"));
  } else if (d.height >= 0) {  // a row of its own height alone
    // StartRow(4, 20) with no cells gives <row r="5" ht="20" customHeight="1"/>.
    d.Done(Put(d.OpenRow(d.Room(128)), "/>"));
  }
  d.rowOpen = d.inRow = false;
}

void SheetCells::Number(uint16_t column, int style, double value) {
  char* p = d_->Cell(column, style, nullptr, 0);
  p = Put(p, "><v>");
  p = PutNumber(p, value);
  d_->Done(Put(p, "</v></c>"));
}

void SheetCells::Text(uint16_t column, int style, QStringView text) {
  if (text.size() > kXlsxMaxCellText) {
    qsizetype keep = kXlsxMaxCellText;
    // A cut between the halves of a surrogate pair would leave a lone half, so the pair goes as a
    // whole. text[keep] exists because the text is longer than the limit.
    if (text[keep - 1].isHighSurrogate() && text[keep].isLowSurrogate()) --keep;
    text = text.left(keep);
    ++d_->cutTexts;
  }
  // Seven bytes a unit is PutText's worst case, an escape for each one.
  char* p = d_->Cell(column, style, "inlineStr", static_cast<size_t>(text.size()) * 7);
  // Without xml:space a reader may drop spaces at either end. The test runs after the cut, which
  // can bring a space to the end.
  const bool keepSpaces = !text.isEmpty() && (IsSpace(text.front().unicode()) || IsSpace(text.back().unicode()));
  p = keepSpaces ? Put(p, "><is><t xml:space=\"preserve\">") : Put(p, "><is><t>");
  p = PutText(p, text);
  d_->Done(Put(p, "</t></is></c>"));
}

void SheetCells::Boolean(uint16_t column, int style, bool value) {
  char* p = d_->Cell(column, style, "b", 0);
  d_->Done(value ? Put(p, "><v>1</v></c>") : Put(p, "><v>0</v></c>"));
}

void SheetCells::Blank(uint16_t column, int style) { d_->Done(Put(d_->Cell(column, style, nullptr, 0), "/>")); }

void SheetCells::Merge(uint32_t firstRow, uint16_t firstColumn, uint32_t lastRow, uint16_t lastColumn) {
  // Indexes are 0-based and inclusive: Merge(0, 0, 1, 2) gives "A1:C2". The area does not widen
  // the range Dimension reports.
  d_->merges.append("<mergeCell ref=\"")
      .append(CellName(firstRow, firstColumn))
      .append(":")
      .append(CellName(lastRow, lastColumn))
      .append("\"/>");
  ++d_->mergeCount;
}

size_t SheetCells::CutTexts() const { return d_->cutTexts; }

std::string SheetCells::Dimension() const {
  const State& d = *d_;
  if (d.firstRow > d.lastRow) return "A1";
  // Rows that have only a height leave the column range empty, and column A stands in: row indexes
  // 2 to 4 give "A3:A5".
  const uint32_t first = d.firstColumn <= d.lastColumn ? d.firstColumn : 0;
  const uint32_t last = d.firstColumn <= d.lastColumn ? d.lastColumn : 0;
  if (d.firstRow == d.lastRow && first == last) return CellName(d.firstRow, first);
  return CellName(d.firstRow, first) + ":" + CellName(d.lastRow, last);
}

std::string SheetCells::MergeCells() const {
  if (!d_->mergeCount) return {};
  return "<mergeCells count=\"" + std::to_string(d_->mergeCount) + "\">" + d_->merges + "</mergeCells>";
}

bool SheetCells::Finish() {
  if (!d_->finished) {
    // A row still open must be closed before the last flush, or its end tag would miss the stream.
    if (d_->inRow) EndRow();
    d_->Flush(true);
    d_->finished = true;
    // The buffers are no longer needed; the deflated rows, CRC and size stay readable. A further
    // Finish just reports the result again.
    d_->text.reset();
    d_->capacity = 0;
    d_->levelBuffer.reset();
    d_->z.reset();
  }
  return !d_->failed;
}

const std::string& SheetCells::Deflated() const { return d_->deflated; }
uint32_t SheetCells::Crc() const { return d_->crc; }
uint64_t SheetCells::Size() const { return d_->size; }

// ---------------------------------------------------------------------------------------------
// The package.

namespace {

// Entries as the package's own writer dates them: 1 January 1980.
constexpr uint16_t kDosTime = 0, kDosDate = (1 << 5) | 1;

// Writes a zip front to back without seeking, so Begin needs the CRC and both sizes before the
// data. The Write calls after it must add up to packed, and End comes last with the directory.
class ZipWriter {
public:
  explicit ZipWriter(QIODevice& out) : out_(out) {}

  //! An entry whose data follows in pieces (already deflated when method is 8).
  bool Begin(const std::string& name, uint16_t method, uint32_t crc, uint64_t packed, uint64_t size) {
    // Sizes and offsets have 32 bits and the entry count 16 in the records written here, so what
    // would not fit is refused before a byte goes out.
    if (packed >= 0xFFFFFFFFu || size >= 0xFFFFFFFFu || offset_ >= 0xFFFFFFFFu || entries_.size() >= 0xFFFF) return false;
    // Taken before the header is written, since the directory must point at the start of the local
    // header.
    entries_.push_back({name, method, crc, static_cast<uint32_t>(packed), static_cast<uint32_t>(size),
                        static_cast<uint32_t>(offset_)});
    std::string header;
    Put32(header, 0x04034b50);
    Put16(header, 20);  // version needed: deflate
    // No flags: the sizes are in the header, so no descriptor follows the data.
    Put16(header, 0);
    Put16(header, method);
    Put16(header, kDosTime);
    Put16(header, kDosDate);
    Put32(header, crc);
    Put32(header, static_cast<uint32_t>(packed));
    Put32(header, static_cast<uint32_t>(size));
    Put16(header, static_cast<uint16_t>(name.size()));
    Put16(header, 0);
    header += name;
    return Write(header.data(), header.size());
  }

  bool Write(const char* data, size_t size) {
    offset_ += size;
    return out_.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
  }

  bool End() {
    const uint64_t start = offset_;
    std::string directory;
    for (const auto& e : entries_) {
      Put32(directory, 0x02014b50);
      Put16(directory, 20);  // made by
      Put16(directory, 20);  // needed
      Put16(directory, 0);
      Put16(directory, e.method);
      Put16(directory, kDosTime);
      Put16(directory, kDosDate);
      Put32(directory, e.crc);
      Put32(directory, e.packed);
      Put32(directory, e.size);
      Put16(directory, static_cast<uint16_t>(e.name.size()));
      Put16(directory, 0);  // extra
      Put16(directory, 0);  // comment
      Put16(directory, 0);  // disk
      Put16(directory, 0);  // internal attributes
      Put32(directory, 0);  // external attributes
      Put32(directory, e.offset);
      directory += e.name;
    }
    // Taken before the end record is appended to the same string, as the record must give the size
    // of the directory alone.
    const uint64_t size = directory.size();
    if (start + size >= 0xFFFFFFFFu) return false;
    Put32(directory, 0x06054b50);
    Put16(directory, 0);  // this disk
    Put16(directory, 0);  // the directory's disk
    Put16(directory, static_cast<uint16_t>(entries_.size()));
    Put16(directory, static_cast<uint16_t>(entries_.size()));
    Put32(directory, static_cast<uint32_t>(size));
    Put32(directory, static_cast<uint32_t>(start));
    Put16(directory, 0);  // comment
    return Write(directory.data(), directory.size());
  }

private:
  struct Entry {
    std::string name;
    uint16_t method;
    uint32_t crc, packed, size, offset;
  };
  static void Put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  }
  // Low half first, low byte first: 0x04034b50 goes out as 50 4B 03 04.
  static void Put32(std::string& s, uint32_t v) {
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
  }

  QIODevice& out_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
};

// The sheet number of "xl/worksheets/sheetN.xml", else 0.
size_t SheetNumber(const char* name) {
  static const char kPrefix[] = "xl/worksheets/sheet";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  const char* digits = name + sizeof kPrefix - 1;
  size_t number = 0;
  const auto [end, ec] = std::from_chars(digits, digits + std::strlen(digits), number);
  // The digits must fill all of the name up to ".xml": "sheet12.xml" gives 12, while "sheet.xml",
  // "sheet1a.xml" and a number too large for size_t give 0.
  return ec == std::errc() && end != digits && std::strcmp(end, ".xml") == 0 ? number : 0;
}

bool ReadEntry(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint64_t size, std::string& data) {
  zip_file_t* file = zip_fopen_index(archive, index, flags);
  if (!file) return false;
  data.resize(size);
  const zip_int64_t got = size ? zip_fread(file, data.data(), size) : 0;
  zip_fclose(file);
  // size must match what flags ask for, the packed size with ZIP_FL_COMPRESSED and the full one
  // otherwise; a short read or an error then fails to match.
  return got == static_cast<zip_int64_t>(size);
}

// The sheet libxlsxwriter wrote around our rows: head up to the rows, tail after them.
bool Split(const std::string& xml, const SheetCells& cells, std::string& head, std::string& tail) {
  const size_t data = xml.find("<sheetData");
  if (data == std::string::npos) return false;
  size_t after;
  // An empty sheet has the short form. In the long form whatever stands between the tags is
  // dropped in favour of our rows.
  if (xml.compare(data, 12, "<sheetData/>") == 0) {
    after = data + 12;
  } else {
    const size_t close = xml.find("</sheetData>", data);
    if (close == std::string::npos) return false;
    after = close + 12;
  }
  head = xml.substr(0, data);
  const size_t dimension = head.find("<dimension ref=\"");
  if (dimension != std::string::npos) {
    // 16 is the length of <dimension ref=" and the old reference runs up to the next quote.
    const size_t from = dimension + 16, to = head.find('"', from);
    if (to == std::string::npos) return false;
    head.replace(from, to - from, cells.Dimension());
  }
  head += "<sheetData>";
  tail = "</sheetData>" + cells.MergeCells() + xml.substr(after);
  return true;
}

bool WriteSheet(ZipWriter& zip, const std::string& name, const std::string& xml, SheetCells& cells) {
  std::string head, tail;
  Piece first, last;
  // Finish comes first: closing a pending row may still widen Dimension, which Split writes into
  // the head, and only then are Crc and Size complete.
  if (!cells.Finish() || !Split(xml, cells, head, tail) || !DeflatePiece(head, false, first) ||
      !DeflatePiece(tail, true, last))
    return false;
  // Combining needs the raw length of the second part, and the parts must be joined in the order
  // they are written.
  uLong crc = crc32_combine(first.crc, cells.Crc(), static_cast<z_off_t>(cells.Size()));
  crc = crc32_combine(crc, last.crc, static_cast<z_off_t>(last.size));
  const uint64_t packed = first.deflated.size() + cells.Deflated().size() + last.deflated.size();
  const uint64_t size = first.size + cells.Size() + last.size;
  const bool ok = zip.Begin(name, 8, static_cast<uint32_t>(crc), packed, size) &&
                  zip.Write(first.deflated.data(), first.deflated.size()) &&
                  zip.Write(cells.Deflated().data(), cells.Deflated().size()) &&
                  zip.Write(last.deflated.data(), last.deflated.size());
  // Releases the deflated rows as soon as they are written. CutTexts starts again from 0 here, so
  // it must be read before WritePackage.
  cells = SheetCells();  // its rows are out
  return ok;
}

}  // namespace

bool WritePackage(const QString& packagePath, std::vector<SheetCells>& sheets, QIODevice& out) {
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(packagePath).constData(), ZIP_RDONLY, &error);
  if (!archive) return false;
  ZipWriter zip(out);
  // Notes which sheets have met their entry; sheets[0] belongs to sheet1.xml.
  std::vector<bool> written(sheets.size(), false);
  bool ok = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::string data;
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    zip_stat_t st;
    const auto index = static_cast<zip_uint64_t>(i);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_CRC) || !(st.valid & ZIP_STAT_COMP_METHOD)) {
      ok = false;
      break;
    }
    const size_t sheet = SheetNumber(st.name);
    if (sheet >= 1 && sheet <= sheets.size() && !written[sheet - 1]) {
      // Read inflated, as Split needs the XML; the other entries are copied packed, with their CRC
      // and sizes unchanged.
      ok = ReadEntry(archive, index, 0, st.size, data) && WriteSheet(zip, st.name, data, sheets[sheet - 1]);
      written[sheet - 1] = true;
    } else if (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE) {
      ok = ReadEntry(archive, index, ZIP_FL_COMPRESSED, st.comp_size, data) &&
           zip.Begin(st.name, st.comp_method, st.crc, st.comp_size, st.size) && zip.Write(data.data(), data.size());
    } else {
      ok = false;
    }
  }
  zip_discard(archive);
  // A sheet that found no entry would lose its rows, so it fails the whole package.
  for (bool w : written) ok = ok && w;
  // After a failure the directory is not written, yet out may already hold entries, so the caller
  // must discard what it received.
  return ok && zip.End();
}

}  // namespace mav::report::xlsx
