/*
 * Drives TmavArcListParTreeNodes through two targets: an in-memory tree that is dumped as text,
 * and a real QTreeWidget. Names are split at separators into nodes, equal prefixes share a node
 * whatever their letter case, and only the node that ends a name carries data. The expected dumps
 * also fix the deletion rules: a node that still has children loses its data but stays, and a
 * parent left with neither children nor data goes too.
 */
#include "admin/par_tree_nodes.h"

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <vector>

using namespace mavArc;

namespace {

// An in-memory tree that can print itself: one line per node, two blanks per level, "*" after a
// node with data.
class MemoryTree : public TmavTreeSink {
public:
  // A top-level item has a null parent although root owns it, so Parent() answers null at the top
  // and root's address is never handed out. AddNode and DeleteNode both turn that null back into
  // root.
  struct Item {
    QString text;
    QVariant data;
    void* tag = nullptr;
    Item* parent = nullptr;
    // Nodes are raw Item pointers, so each item is allocated separately; the vector can then grow
    // without moving the items the builder refers to.
    std::vector<std::unique_ptr<Item>> children;
  };
  void BeginUpdate() override { ++updates; }
  void EndUpdate() override { --updates; }
  Node AddNode(Node parent, const QString& text) override {
    Item* owner = parent ? static_cast<Item*>(parent) : &root;
    owner->children.push_back(std::make_unique<Item>());
    Item* item = owner->children.back().get();
    item->text = text;
    item->parent = parent ? owner : nullptr;
    return item;
  }
  void SetData(Node node, const QVariant& data) override { static_cast<Item*>(node)->data = data; }
  QVariant Data(Node node) const override { return static_cast<Item*>(node)->data; }
  Node Parent(Node node) const override { return static_cast<Item*>(node)->parent; }
  int ChildCount(Node node) const override { return static_cast<int>(static_cast<Item*>(node)->children.size()); }
  // Erasing the owning pointer destroys the whole subtree, so pointers to the node and its
  // descendants are dead afterwards. The node must still be in its owner's list, because erasing
  // the end iterator is undefined.
  void DeleteNode(Node node) override {
    auto* item = static_cast<Item*>(node);
    Item* owner = item->parent ? item->parent : &root;
    auto& list = owner->children;
    list.erase(std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == item; }));
  }
  void SetTag(Node node, void* tag) override { static_cast<Item*>(node)->tag = tag; }
  void* Tag(Node node) const override { return static_cast<Item*>(node)->tag; }
  QString Dump() const {
    QString out;
    Print(root, 0, out);
    return out;
  }
  // Open BeginUpdate calls minus EndUpdate calls; zero after an operation means they were paired.
  int updates = 0;

private:
  static void Print(const Item& item, int depth, QString& out) {
    for (const auto& child : item.children) {
      // An empty name still prints its line: "a", an empty node and "b" come out with a middle
      // line of just two blanks.
      out += QString(depth * 2, u' ') + child->text + (child->data.isValid() ? "*" : "") + "\n";
      Print(*child, depth + 1, out);
    }
  }
  Item root;
};

}  // namespace

TEST(ParTreeNodes, NamesBecomeSharedNodes) {
  struct Case {
    std::vector<const char*> add;
    std::vector<const char*> remove;
    const char* dump;
  };
  // The dump is the state after all adds and then all removes. A doubled separator makes an empty
  // level, while a trailing one stays in the text, so "a\" is a single node. In the second case
  // "котельная\A" finds the existing "a" instead of adding a third child.
  const Case cases[] = {
      {{"Котельная\\Давление", "Котельная\\Уровень"}, {}, "Котельная\n  Давление*\n  Уровень*\n"},
      {{"Котельная\\a", "КОТЕЛЬНАЯ\\b", "котельная\\A"}, {}, "Котельная\n  a*\n  b*\n"},
      {{"Котлы:Давления"}, {}, "Котлы\n  Давления*\n"},
      {{"a\\\\b"}, {}, "a\n  \n    b*\n"},
      {{"a\\"}, {}, "a\\*\n"},
      {{"a:b\\c", "a\\b"}, {}, "a\n  b\n    c*\n  b*\n"},
      // Removing one of two names keeps the shared node; removing both removes it.
      {{"T\\A", "T\\B"}, {"T\\A"}, "T\n  B*\n"},
      {{"T\\A", "T\\B"}, {"t\\a", "T\\B"}, ""},
      // A prefix node without data of its own is not removed by its name.
      {{"T\\A"}, {"T", "X\\Y"}, "T\n  A*\n"},
      // A named node with children keeps its node and its place in the index.
      {{"G\\x", "G"}, {"G"}, "G\n  x*\n"},
      {{"G\\x", "G", "G\\y"}, {"G"}, "G\n  x*\n  y*\n"},
      {{"G\\x", "G"}, {"G", "G\\x"}, ""},
  };
  for (const Case& c : cases) {
    MemoryTree tree;
    TmavArcListParTreeNodes builder(&tree);
    // Each add must return a node, also when the name already exists.
    for (const char* name : c.add) EXPECT_NE(builder.AddTreeNodePar(QString(name), QVariant(7)), nullptr) << name;
    for (const char* name : c.remove) builder.DeleteTreeNodePar(QString(name));
    EXPECT_EQ(tree.Dump(), QString(c.dump)) << c.add.front();
    EXPECT_EQ(tree.updates, 0);
  }
}

// Deleting "G" while "G\x" exists only clears its data, so the same node pointer must come back
// from the lookup and from the second add.
TEST(ParTreeNodes, ReaddingAfterDeletionReusesTheKeptNode) {
  MemoryTree tree;
  TmavArcListParTreeNodes builder(&tree);
  const auto g = builder.AddTreeNodePar(QString("G"), QVariant(1));
  builder.AddTreeNodePar(QString("G\\x"), QVariant(2));
  builder.DeleteTreeNodePar(QString("G"));
  // The lower-case lookup shows that the index ignores case too.
  EXPECT_EQ(builder.FindNode("g"), g);
  EXPECT_EQ(builder.AddTreeNodePar(QString("G"), QVariant(3)), g);
  EXPECT_EQ(tree.Dump(), "G*\n  x*\n");
  // An empty name gives no node and must leave the tree as it was, hence the second dump.
  EXPECT_EQ(builder.AddTreeNodePar(QString(), QVariant(1)), nullptr);
  EXPECT_EQ(tree.Dump(), "G*\n  x*\n");
  EXPECT_TRUE(TmavArcListParTreeNodes::IsTreeSeparator(u':'));
  EXPECT_FALSE(TmavArcListParTreeNodes::IsTreeSeparator(u'/'));
}

TEST(ParTreeNodes, FillsAQTreeWidget) {
  QTreeWidget widget;
  // The typed null picks the constructor argument without supplying a view group.
  TmavArcListParTreeNodes builder(&widget, static_cast<TmavArcListViewGroup*>(nullptr), true);
  builder.AddTreeNodePar(std::string("Котлы\\Давления"), QVariant(5));
  builder.AddTreeNodePar(std::string("Котлы\\Уровни"), QVariant(6));
  // Two names give one shared top-level node; the other top-level item is put there by the builder
  // itself, ahead of the names.
  ASSERT_EQ(widget.topLevelItemCount(), 2);
  EXPECT_EQ(widget.topLevelItem(0)->text(0), "Все параметры");
  EXPECT_EQ(widget.topLevelItem(0)->data(0, Qt::UserRole), QVariant(1));
  QTreeWidgetItem* boilers = widget.topLevelItem(1);
  ASSERT_EQ(boilers->childCount(), 2);
  EXPECT_EQ(boilers->child(1)->text(0), "Уровни");
  // The shared prefix was never added as a name, so it has no data.
  EXPECT_FALSE(boilers->data(0, Qt::UserRole).isValid());
  builder.DeleteTreeNodePar(std::string("Котлы\\Давления"));
  // Removing the last child also removes the shared parent, so the boilers pointer must not be
  // used from here on.
  builder.DeleteTreeNodePar(std::string("Котлы\\Уровни"));
  EXPECT_EQ(widget.topLevelItemCount(), 1);
  EXPECT_TRUE(widget.updatesEnabled());
}
