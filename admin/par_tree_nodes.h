#pragma once
// Trees of parameters, references and view groups from names whose parts are separated by "\" or
// ":": every part is a node, nodes of a common prefix are shared, and the node of a name's last
// part carries the object.
#include <QString>
#include <QVariant>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTreeWidget;

namespace mavArc {

class TmavArcListParBase;
class TmavArcListViewRefPar;
class TmavArcListViewGroup;

//! The tree the builder fills. A node is an opaque handle of the tree; null stands above the top
//! level.
class TmavTreeSink {
public:
  using Node = void*;
  virtual ~TmavTreeSink() = default;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  //! Appends a node with the text as the last child of parent (at the top level for null).
  virtual Node AddNode(Node parent, const QString& text) = 0;
  virtual void SetData(Node node, const QVariant& data) = 0;
  //! The node's data; an invalid variant for none.
  virtual QVariant Data(Node node) const = 0;
  virtual Node Parent(Node node) const = 0;
  virtual int ChildCount(Node node) const = 0;
  //! Removes the node (which has no children) from the tree.
  virtual void DeleteNode(Node node) = 0;
  //! A pointer of the builder's own that the node keeps (not shown, not data).
  virtual void SetTag(Node node, void* tag) = 0;
  virtual void* Tag(Node node) const = 0;
};

//! A QTreeWidget as the builder's tree: column 0 holds the text, Qt::UserRole the data.
class TmavTreeWidgetSink : public TmavTreeSink {
public:
  explicit TmavTreeWidgetSink(QTreeWidget* Tree) : Tree(Tree) {}
  void BeginUpdate() override;
  void EndUpdate() override;
  Node AddNode(Node parent, const QString& text) override;
  void SetData(Node node, const QVariant& data) override;
  QVariant Data(Node node) const override;
  Node Parent(Node node) const override;
  int ChildCount(Node node) const override;
  void DeleteNode(Node node) override;
  void SetTag(Node node, void* tag) override;
  void* Tag(Node node) const override;

private:
  QTreeWidget* Tree;
  int Updating = 0;
};

class TmavArcListParTreeNodes {
public:
  using Node = TmavTreeSink::Node;

  //! An empty builder over a tree (not owned).
  explicit TmavArcListParTreeNodes(TmavTreeSink* Tree);
  explicit TmavArcListParTreeNodes(QTreeWidget* Tree);
  //! Fills the tree with "<task>\<name>" of every parameter.
  TmavArcListParTreeNodes(QTreeWidget* Tree, TmavArcListParBase* Pars);
  //! Fills the tree with the parameters of a view group's references.
  TmavArcListParTreeNodes(QTreeWidget* Tree, TmavArcListViewRefPar* Refs);
  //! Fills the tree with the view groups' names, after "Все параметры" (data 1) when asked.
  TmavArcListParTreeNodes(QTreeWidget* Tree, TmavArcListViewGroup* Groups, bool AllPars);
  //! Leaves the nodes to the tree.
  virtual ~TmavArcListParTreeNodes();
  TmavArcListParTreeNodes(const TmavArcListParTreeNodes&) = delete;
  TmavArcListParTreeNodes& operator=(const TmavArcListParTreeNodes&) = delete;

  void ProcesingListPar(TmavArcListParBase* Pars);
  void ProcesingListPar(TmavArcListViewRefPar* Refs);
  void ProcesingListPar(TmavArcListViewGroup* Groups, bool AllPars);
  //! Adds the nodes of a name and gives its last node the data; that node, or null for an empty name.
  Node AddTreeNodePar(const QString& Name, const QVariant& Data);
  Node AddTreeNodePar(const std::string& Name, const QVariant& Data);
  //! Clears the data of a name's node and removes the nodes left empty.
  void DeleteTreeNodePar(const QString& Name);
  void DeleteTreeNodePar(const std::string& Name);
  //! The node of a name (any letter case), or null.
  Node FindNode(const QString& Name) const;
  static bool IsTreeSeparator(QChar c) { return c == u'\\' || c == u':'; }
  TmavTreeSink* Tree() const { return Sink; }

private:
  void Init();
  // Removes an empty node and, upwards, the parents it leaves empty.
  void DeletePrevNode(Node node);
  //! A text with every letter folded to one case (code unit by code unit, so lengths stay).
  static QString Key(QStringView text);

  // Orders case-folded prefixes; looks up views without making strings.
  struct KeyLess {
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const { return a.compare(b) < 0; }
  };
  using IndexMap = std::map<QString, Node, KeyLess>;

  std::unique_ptr<TmavTreeSink> OwnSink;
  TmavTreeSink* Sink;
  // Prefix (case-folded) to node, and each node's entry.
  IndexMap Index;
  // The entries of the last name added, by level: names of a common prefix follow each other.
  std::vector<IndexMap::iterator> LastPath;
};

}  // namespace mavArc
