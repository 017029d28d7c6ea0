/*
 * Turns separated names into tree nodes with shared prefixes and removes them again. The builder
 * keeps an index from each case-folded prefix to its node, and a node's tag points back to its
 * index entry, so pruning can climb from a node without rebuilding its name. LastPath holds
 * iterators into that index as a shortcut for the next name, so it has to be cleared before an
 * entry is erased. The tree is reached through a sink, here one over QTreeWidget.
 */
#include "admin/par_tree_nodes.h"

#include <QTreeWidget>

#include "admin/data_sources.h"
#include "catalogue/par_book.h"
#include "catalogue/task_book.h"
#include "catalogue/view_groups.h"

namespace mavArc {

// ---------------------------------------------------------------------------------------------
// QTreeWidget

namespace {

// An item that keeps the builder's tag beside its data.
class TaggedItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  void* tag = nullptr;
};

}  // namespace

// Calls nest: a counter lets only the outermost pair switch repainting off and on, and an
// EndUpdate without a begin is ignored.
void TmavTreeWidgetSink::BeginUpdate() {
  if (Updating++ == 0) Tree->setUpdatesEnabled(false);
}

void TmavTreeWidgetSink::EndUpdate() {
  if (Updating > 0 && --Updating == 0) Tree->setUpdatesEnabled(true);
}

// UserType marks the items made here; SetTag and Tag test it before they cast to TaggedItem.
TmavTreeSink::Node TmavTreeWidgetSink::AddNode(Node parent, const QString& text) {
  auto* item = parent ? new TaggedItem(static_cast<QTreeWidgetItem*>(parent), QTreeWidgetItem::UserType)
                      : new TaggedItem(Tree, QTreeWidgetItem::UserType);
  item->setText(0, text);
  return item;
}

void TmavTreeWidgetSink::SetData(Node node, const QVariant& data) {
  static_cast<QTreeWidgetItem*>(node)->setData(0, Qt::UserRole, data);
}

QVariant TmavTreeWidgetSink::Data(Node node) const { return static_cast<QTreeWidgetItem*>(node)->data(0, Qt::UserRole); }

TmavTreeSink::Node TmavTreeWidgetSink::Parent(Node node) const { return static_cast<QTreeWidgetItem*>(node)->parent(); }

int TmavTreeWidgetSink::ChildCount(Node node) const { return static_cast<QTreeWidgetItem*>(node)->childCount(); }

// Deleting a QTreeWidgetItem also takes it out of its parent or tree, so the parent's child count
// drops at once.
void TmavTreeWidgetSink::DeleteNode(Node node) { delete static_cast<QTreeWidgetItem*>(node); }

void TmavTreeWidgetSink::SetTag(Node node, void* tag) {
  auto* item = static_cast<QTreeWidgetItem*>(node);
  if (item->type() == QTreeWidgetItem::UserType) static_cast<TaggedItem*>(item)->tag = tag;
}

void* TmavTreeWidgetSink::Tag(Node node) const {
  auto* item = static_cast<QTreeWidgetItem*>(node);
  return item->type() == QTreeWidgetItem::UserType ? static_cast<TaggedItem*>(item)->tag : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The builder

TmavArcListParTreeNodes::TmavArcListParTreeNodes(TmavTreeSink* Tree) : Sink(Tree) { Init(); }

// Relies on OwnSink being declared before Sink, since members are initialised in declaration
// order.
TmavArcListParTreeNodes::TmavArcListParTreeNodes(QTreeWidget* Tree)
    : OwnSink(std::make_unique<TmavTreeWidgetSink>(Tree)), Sink(OwnSink.get()) {
  Init();
}

TmavArcListParTreeNodes::TmavArcListParTreeNodes(QTreeWidget* Tree, TmavArcListParBase* Pars)
    : TmavArcListParTreeNodes(Tree) {
  ProcesingListPar(Pars);
}

TmavArcListParTreeNodes::TmavArcListParTreeNodes(QTreeWidget* Tree, TmavArcListViewRefPar* Refs)
    : TmavArcListParTreeNodes(Tree) {
  ProcesingListPar(Refs);
}

TmavArcListParTreeNodes::TmavArcListParTreeNodes(QTreeWidget* Tree, TmavArcListViewGroup* Groups, bool AllPars)
    : TmavArcListParTreeNodes(Tree) {
  ProcesingListPar(Groups, AllPars);
}

TmavArcListParTreeNodes::~TmavArcListParTreeNodes() = default;

// Folds one UTF-16 unit to one unit, so an offset in the folded text is the same offset in the
// original. ASCII letters take the short path: 'T' is 84 and becomes 116, 't'.
QString TmavArcListParTreeNodes::Key(QStringView text) {
  QString folded(text.size(), Qt::Uninitialized);
  QChar* out = folded.data();
  for (const QChar c : text) *out++ = c.unicode() < 0x80 ? QChar(c.unicode() >= 'A' && c.unicode() <= 'Z' ? c.unicode() + 32 : c.unicode()) : c.toCaseFolded();
  return folded;
}

void TmavArcListParTreeNodes::Init() {
  Index.clear();
  LastPath.clear();
}

namespace {

// Ends the tree's update also when a name raises.
class UpdateScope {
public:
  explicit UpdateScope(TmavTreeSink* sink) : sink_(sink) { sink_->BeginUpdate(); }
  ~UpdateScope() { sink_->EndUpdate(); }

private:
  TmavTreeSink* sink_;
};

// A parameter "T1" of task "Boiler" gives "Boiler\T1"; separators inside either name make further
// levels.
QString ParPath(TmavArcPar* par) {
  return QString::fromStdString(par->get_Task()->Name) + u'\\' + QString::fromStdString(par->Name);
}

}  // namespace

void TmavArcListParTreeNodes::ProcesingListPar(TmavArcListParBase* Pars) {
  if (!Pars) return;
  UpdateScope update(Sink);
  for (int i = 0; i < Pars->getCount(); ++i) {
    TmavArcPar* par = Pars->Get(i);
    AddTreeNodePar(ParPath(par), QVariant::fromValue(par));
  }
}

void TmavArcListParTreeNodes::ProcesingListPar(TmavArcListViewRefPar* Refs) {
  if (!Refs) return;
  UpdateScope update(Sink);
  for (int i = 0; i < Refs->getCount(); ++i)
    if (TmavArcPar* par = Refs->Get(i)->getPar()) AddTreeNodePar(ParPath(par), QVariant::fromValue(par));
}

void TmavArcListParTreeNodes::ProcesingListPar(TmavArcListViewGroup* Groups, bool AllPars) {
  UpdateScope update(Sink);
  // Added before the null check, so the node appears even without a group list; its data is a
  // number, not a group pointer, which tells it apart.
  if (AllPars) AddTreeNodePar(QString::fromUtf8(mavArcStrAllParameters), QVariant(1));
  if (!Groups) return;
  for (int i = 0; i < Groups->getCount(); ++i) {
    TmavArcViewGroup* group = Groups->Get(i);
    AddTreeNodePar(QString::fromStdString(group->Name), QVariant::fromValue(group));
  }
}

TmavArcListParTreeNodes::Node TmavArcListParTreeNodes::AddTreeNodePar(const std::string& Name, const QVariant& Data) {
  return AddTreeNodePar(QString::fromStdString(Name), Data);
}

// For "A\B" the first segment closes at i = 1 with key "a" and text "A", the second at i = 2 with
// key "a\b" and text "B" under it. The key includes the separators, so "A\B" and "A:B" share "A"
// but get separate last nodes. A name added twice keeps its node and takes the newer data.
TmavArcListParTreeNodes::Node TmavArcListParTreeNodes::AddTreeNodePar(const QString& Name, const QVariant& Data) {
  if (Name.isEmpty()) return nullptr;
  // Folded once; every prefix is a view of it.
  const QString folded = Key(Name);
  Node current = nullptr;
  const qsizetype size = Name.size();
  qsizetype segmentStart = 0;
  size_t level = 0;
  for (qsizetype i = 0; i < size; ++i) {
    const bool last = i == size - 1;
    if (!last && !IsTreeSeparator(Name[i])) continue;
    // A separator or the last character closes a segment; the last one belongs to it, a
    // separator before it only to the prefix of the next segment.
    const qsizetype end = last ? size : i;
    const QStringView key = QStringView(folded).left(end);
    IndexMap::iterator entry;
    // Whole prefixes are compared, so entries left from a longer earlier name can't match wrongly.
    // After "A\B", adding "A\C" reuses the entry of "A" and searches the map only for "a\c".
    if (level < LastPath.size() && QStringView(LastPath[level]->first) == key) {
      entry = LastPath[level];
    } else {
      entry = Index.lower_bound(key);
      if (entry == Index.end() || QStringView(entry->first) != key) {
        // The text comes from the unfolded name, so the spelling that arrives first is the one
        // shown.
        Node node = Sink->AddNode(current, Name.mid(segmentStart, end - segmentStart));
        // The whole name's key shares the folded text; a prefix needs a copy of its own.
        entry = Index.emplace_hint(entry, last ? folded : key.toString(), node);
        // The node knows its index entry, for pruning (map entries never move).
        Sink->SetTag(node, &*entry);
      }
      LastPath.resize(level);
      LastPath.push_back(entry);
    }
    current = entry->second;
    ++level;
    segmentStart = i + 1;
  }
  Sink->SetData(current, Data);
  return current;
}

TmavArcListParTreeNodes::Node TmavArcListParTreeNodes::FindNode(const QString& Name) const {
  const auto found = Index.find(QStringView(Key(Name)));
  return found == Index.end() ? nullptr : found->second;
}

void TmavArcListParTreeNodes::DeleteTreeNodePar(const std::string& Name) { DeleteTreeNodePar(QString::fromStdString(Name)); }

void TmavArcListParTreeNodes::DeleteTreeNodePar(const QString& Name) {
  UpdateScope update(Sink);
  const auto found = Index.find(QStringView(Key(Name)));
  if (found == Index.end()) return;
  Node node = found->second;
  if (!Sink->Data(node).isValid()) return;
  Sink->SetData(node, QVariant());
  // A node that still has children keeps its index entry, so later names under it reuse it.
  if (Sink->ChildCount(node) > 0) return;
  Node parent = Sink->Parent(node);
  LastPath.clear();
  Index.erase(found);
  Sink->DeleteNode(node);
  DeletePrevNode(parent);
}

void TmavArcListParTreeNodes::DeletePrevNode(Node node) {
  // Deleting "A\B" as the last child leaves "A" with no data and no children, so it goes too; the
  // climb stops at the first ancestor with data or another child, or above the top level.
  while (node && !Sink->Data(node).isValid() && Sink->ChildCount(node) == 0) {
    Node parent = Sink->Parent(node);
    if (const auto* entry = static_cast<IndexMap::value_type*>(Sink->Tag(node))) {
      LastPath.clear();
      // Copied because the erase destroys the entry that owns the original key.
      const QString key = entry->first;
      Index.erase(key);
    }
    Sink->DeleteNode(node);
    node = parent;
  }
}

}  // namespace mavArc
