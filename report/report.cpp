/*
 * Turns a template and the caller's datasets and variables into prepared pages. PrepareReport
 * hands the template and the page list to a Builder, which parses each band's texts once, then
 * emits bands page by page while stepping through the datasets. The page count is unknown until
 * the end, so a mark stands in for it and is replaced in a last pass. Prepared items point into
 * the template, so each page shares ownership of it, and Report replaces its template by a new
 * object instead of changing it in place.
 */
#include "report.h"

#include <QRegularExpression>

#include <exception>
#include <tuple>

namespace mav::report {
namespace {

// Stands for the page count until every page is made.
constexpr QChar kTotalPagesMark(0xE000);

// A piece of an object's text after parsing. The dataset is looked up at parse time and stays null
// when the report has none of that name.
struct Segment {
  enum class Kind { Literal, Field, Variable, PageNumber, TotalPages };
  Kind kind = Kind::Literal;
  QString text;  // literal text, field or variable name
  UserDataset* dataset = nullptr;
};

struct CompiledObject {
  const ReportObject* object = nullptr;
  std::vector<Segment> segments;
  // True when the whole text is one bracketed expression, so the item can keep a typed value:
  // "[Sum]" is single, "Sum: [Sum]" is not.
  bool single = false;
  bool totalPages = false;  //!< prints the page count, known only at the end
};

struct CompiledBand {
  const ReportBand* band = nullptr;
  std::vector<CompiledObject> objects;
};

// Splits a text at its square brackets. For example, Total [Orders."Sum"] on [Page#] gives the
// literal "Total ", the field Sum of dataset Orders, the literal " on " and the page number. Other
// bracketed names become variables. Brackets do not nest: the first closing one ends the
// expression. From an opening bracket that is never closed, the rest prints as it stands.
std::vector<Segment> Parse(const QString& text, const Report& report) {
  static const QRegularExpression fieldPattern(QStringLiteral("^(.+)\\.\"(.*)\"$"));
  std::vector<Segment> out;
  auto literal = [&](QStringView s) {
    if (s.isEmpty()) return;
    if (!out.empty() && out.back().kind == Segment::Kind::Literal) out.back().text += s;
    else out.push_back({Segment::Kind::Literal, s.toString(), nullptr});
  };
  qsizetype pos = 0;
  while (pos < text.size()) {
    const qsizetype open = text.indexOf(u'[', pos);
    const qsizetype close = open < 0 ? -1 : text.indexOf(u']', open + 1);
    if (open < 0 || close < 0) {
      literal(QStringView(text).mid(pos));
      break;
    }
    literal(QStringView(text).mid(pos, open - pos));
    const QString inner = text.mid(open + 1, close - open - 1).trimmed();
    Segment s;
    if (const auto m = fieldPattern.match(inner); m.hasMatch()) {
      s.kind = Segment::Kind::Field;
      s.dataset = report.FindDataset(m.captured(1).trimmed());
      s.text = m.captured(2);
    } else if (inner == u"Page#") {
      s.kind = Segment::Kind::PageNumber;
    } else if (inner == u"TotalPages#") {
      s.kind = Segment::Kind::TotalPages;
    } else {
      s.kind = Segment::Kind::Variable;
      s.text = inner;
    }
    out.push_back(std::move(s));
    pos = close + 1;
  }
  return out;
}

// Makes the pages of one preparation. The order matters: StartPage appends a page, Emit adds bands
// to the last page, and FinishPage places its footers. The handler and page list are held by
// reference and must outlive the Builder.
class Builder {
public:
  Builder(const Report& report, std::shared_ptr<const ReportTemplate> tmpl,
          const Report::VariableHandler& handler, std::vector<PreparedPage>& pages)
      : report_(report), tmpl_(std::move(tmpl)), handler_(handler), pages_(pages), first_(pages.size()) {
    // With duplicate names the first declaration wins, since emplace does not overwrite.
    for (const auto& v : tmpl_->variables) declared_.emplace(v.name, v.value);
  }

  void Run() {
    for (const auto& page : tmpl_->pages) RunPage(page);
    // Only this run's pages count: with 3 pages kept from before and 2 made now, the total is 2.
    const QString total = QString::number(pages_.size() - first_);
    for (const auto& [page, band, item] : totals_) {
      QString& text = pages_[page].bands[band].items[item].text;
      if (text.contains(kTotalPagesMark)) text.replace(kTotalPagesMark, total);
    }
  }

private:
  CompiledBand Compile(const ReportBand& band) {
    CompiledBand c{&band, {}};
    for (const auto& o : band.objects) {
      // The pointers into the template's bands stay valid because tmpl_ holds the template for the
      // whole run.
      CompiledObject co{&o, Parse(o.text, report_), false, false};
      co.single = co.segments.size() == 1 && co.segments[0].kind != Segment::Kind::Literal;
      for (const auto& s : co.segments) co.totalPages = co.totalPages || s.kind == Segment::Kind::TotalPages;
      c.objects.push_back(std::move(co));
    }
    return c;
  }

  // A field whose dataset was not found gives a default Value. A variable starts with the
  // template's text, if declared, and the handler sees that value and may replace it.
  Value Evaluate(const Segment& s) {
    Value v;
    switch (s.kind) {
      case Segment::Kind::Literal: return Value::String(s.text);
      case Segment::Kind::Field:
        if (s.dataset) s.dataset->GetValue(s.text, v);
        return v;
      case Segment::Kind::Variable: {
        if (const auto it = declared_.find(s.text); it != declared_.end()) v = Value::String(it->second);
        if (handler_) handler_(s.text, v);
        return v;
      }
      // The current page is already in the list when its bands are emitted, so the first page of a
      // run prints 1.
      case Segment::Kind::PageNumber: return Value::Integer(static_cast<int64_t>(pages_.size() - first_));
      case Segment::Kind::TotalPages: return Value::String(QString(kTotalPagesMark));
    }
    return v;
  }

  // Evaluates a band's objects against the datasets' current rows and puts the result at the
  // current height. It does no fit check, which is Body's work, so titles, headers and footers
  // never cause a page break here.
  void Emit(const CompiledBand& band) {
    PreparedBand out;
    out.band = band.band;
    out.top = page_->topMargin + y_;
    out.items.reserve(band.objects.size());
    for (const auto& co : band.objects) {
      PreparedItem item;
      item.object = co.object;
      item.left = page_->leftMargin + co.object->left;
      item.top = out.top + co.object->top;
      item.single = co.single;
      if (co.single) {
        item.value = Evaluate(co.segments[0]);
        item.text = FormatValue(item.value, co.object->format, tmpl_->text);
      } else {
        for (const auto& s : co.segments)
          item.text += s.kind == Segment::Kind::Literal ? s.text
                                                         : FormatValue(Evaluate(s), co.object->format, tmpl_->text);
      }
      // A check box prints "X" when its value holds, nothing otherwise.
      if (co.object->kind == ReportObject::Kind::CheckBox) {
        const bool checked = co.single ? item.value.AsBool() : Value::String(item.text).AsBool();
        // The drawing code asks the value for the state, so a check box with mixed text gets a
        // Bool here too.
        item.value = Value::Bool(checked);
        item.single = true;
        item.text = checked ? QStringLiteral("X") : QString();
      }
      // Taken before the item and its band are pushed, so the two sizes are the indexes they are
      // about to get. Indexes stay right when the vectors grow, where pointers would not.
      if (co.totalPages) totals_.push_back({pages_.size() - 1, pages_.back().bands.size(), out.items.size()});
      out.items.push_back(std::move(item));
    }
    pages_.back().bands.push_back(std::move(out));
    y_ += band.band->height;
  }

  // Appends a page before emitting, as Emit writes to the last one. Titles print above the
  // headers, and only on the first page of each template page.
  void StartPage(bool first) {
    PreparedPage p;
    p.source = tmpl_;
    p.page = page_;
    p.bands.reserve(bandsPerPage_);
    pages_.push_back(std::move(p));
    y_ = 0;
    if (first)
      for (const auto& b : titles_) Emit(b);
    for (const auto& b : headers_) Emit(b);
    // Where the body begins, which lets Body tell a page with only its heading bands from one
    // already holding rows.
    pageTop_ = y_;
  }

  void FinishPage() {
    double footers = 0;
    for (const auto& b : footers_) footers += b.band->height;
    // Pushes the footers down to the bottom: with 277 mm of content height and 10 mm of footers
    // they start at 267. If the body already reaches further, they follow it.
    y_ = std::max(y_, page_->ContentHeight() - footers);
    for (const auto& b : footers_) Emit(b);
  }

  // Emits a body band, first breaking the page if it would run into the footers. With 277 mm of
  // content and 10 mm of footers, a 6 mm band at 262 would end at 268 and moves on, while a 5 mm
  // one ends at 267 and stays. The small tolerance keeps rounding in the summed heights from
  // forcing a break.
  void Body(const CompiledBand& band) {
    double footers = 0;
    for (const auto& b : footers_) footers += b.band->height;
    // A band taller than an empty page still goes on one, cut at the paper's edge.
    if (y_ + band.band->height > page_->ContentHeight() - footers + 1e-6 && y_ > pageTop_ + 1e-6) {
      FinishPage();
      StartPage(false);
    }
    Emit(band);
  }

  // Lays out one template page, which may become many printed ones. page_ must be set first, since
  // the other methods measure against it.
  void RunPage(const ReportPageTemplate& page) {
    page_ = &page;
    titles_.clear();
    headers_.clear();
    footers_.clear();
    std::vector<CompiledBand> body;
    for (const auto& band : page.bands) {
      switch (band.kind) {
        case BandKind::ReportTitle: titles_.push_back(Compile(band)); break;
        case BandKind::PageHeader: headers_.push_back(Compile(band)); break;
        case BandKind::PageFooter: footers_.push_back(Compile(band)); break;
        // The remaining kinds, master data included, keep their template order, so a summary
        // placed after the data prints after the rows.
        default: body.push_back(Compile(band)); break;
      }
    }
    // Room for the bands a page can hold, so that a page's band list is made once.
    double lowest = 0;
    for (const auto& b : body)
      if (b.band->height > 0 && (lowest == 0 || b.band->height < lowest)) lowest = b.band->height;
    // The cap of 1000 stops a tiny band height from reserving a huge list. With 277 mm and a
    // lowest band of 5 mm, 55.4 gives room for 56 bands.
    const double fit = lowest > 0 ? std::min(page.ContentHeight() / lowest, 1000.0) : 0;
    bandsPerPage_ = titles_.size() + headers_.size() + footers_.size() + (fit > 0 ? static_cast<size_t>(fit) + 1 : body.size());
    StartPage(true);
    for (const auto& band : body) {
      if (band.band->kind != BandKind::MasterData) {
        Body(band);
        continue;
      }
      UserDataset* dataset = report_.FindDataset(band.band->dataset);
      if (!dataset) continue;
      // First rewinds the dataset, so several bands can run over the same one. Headers made by a
      // break inside Body see the row about to print.
      for (dataset->First(); !dataset->Eof(); dataset->Next()) Body(band);
    }
    FinishPage();
  }

  const Report& report_;
  std::shared_ptr<const ReportTemplate> tmpl_;
  const Report::VariableHandler& handler_;
  std::vector<PreparedPage>& pages_;
  const size_t first_;
  std::unordered_map<QString, QString> declared_;
  const ReportPageTemplate* page_ = nullptr;
  std::vector<CompiledBand> titles_, headers_, footers_;
  //! Items (page, band, item) waiting for the page count.
  std::vector<std::tuple<size_t, size_t, size_t>> totals_;
  double y_ = 0;
  double pageTop_ = 0;
  size_t bandsPerPage_ = 0;
};

}  // namespace

int PreparedPage::RowCount() const {
  int rows = 0;
  for (const auto& b : bands) rows += b.Kind() == BandKind::MasterData;
  return rows;
}

QString TemplateNotLoadedText(const QString& fileName, const QString& reason) {
  return QStringLiteral("Шаблон отчёта \"%1\" не загружен: %2").arg(fileName, reason);
}

// Starts with a one-page template, so there is one to read before any file is loaded.
Report::Report() : template_(std::make_shared<ReportTemplate>(NewReportTemplate())) {}
Report::~Report() = default;

// Reads into a local template and swaps it in only on success. Pages prepared earlier keep the old
// template through their own pointer.
bool Report::LoadFromFile(const QString& fileName) {
  ReportTemplate loaded;
  QString error;
  if (!LoadTemplateFile(fileName, loaded, &error)) {
    lastError_ = error;
    return false;
  }
  template_ = std::make_shared<ReportTemplate>(std::move(loaded));
  fileName_ = fileName;
  return true;
}

bool Report::SaveToFile(const QString& fileName) {
  if (!SaveTemplateFile(fileName, *template_)) return false;
  fileName_ = fileName;
  return true;
}

void Report::SetTemplate(ReportTemplate tmpl) { template_ = std::make_shared<ReportTemplate>(std::move(tmpl)); }

// Works on a copy, because prepared pages may share the current template.
void Report::SetConvertNulls(bool on) {
  if (template_->text.convertNulls == on) return;
  auto copy = std::make_shared<ReportTemplate>(*template_);
  copy->text.convertNulls = on;
  template_ = std::move(copy);
}

// Null and already listed datasets are ignored; the report does not take ownership.
void Report::AddDataset(UserDataset* dataset) {
  if (dataset && std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end())
    datasets_.push_back(dataset);
}

void Report::RemoveDataset(UserDataset* dataset) { std::erase(datasets_, dataset); }

UserDataset* Report::FindDataset(const QString& userName) const {
  for (auto* d : datasets_)
    if (d->UserName() == userName) return d;
  return nullptr;
}

QStringList Report::VariableNames() const {
  QStringList names;
  for (const auto& v : template_->variables) names << v.name;
  for (const auto& n : knownVariables_)
    if (!names.contains(n)) names << n;
  return names;
}

// Exceptions from the run, including those thrown by datasets or the handler, end here as false
// with a text in LastError.
bool Report::PrepareReport(bool clearLastReport) {
  if (clearLastReport) pages_.clear();
  const size_t before = pages_.size();
  lastError_.clear();
  try {
    Builder(*this, template_, variableHandler_, pages_).Run();
    return true;
  } catch (const std::exception& e) {
    lastError_ = QString::fromUtf8(e.what());
  } catch (...) {
    lastError_ = QStringLiteral("unknown error");
  }
  // Drops the half-made pages: if 3 were kept and the run failed on its second page, the list goes
  // from 5 back to 3.
  pages_.resize(before);
  return false;
}

}  // namespace mav::report
