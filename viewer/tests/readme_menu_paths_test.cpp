// The menu paths ("Menu" > "Action") that the top README.md names for the viewer are the frame's:
// a top-level menu of that title holds an action of that text, "&" marks aside. A path belongs to
// the viewer when its paragraph or list item names HulmView.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "test_paths.h"

namespace viewertest {
namespace {

//! A menu path a text names, with the line it starts on.
struct MenuPath {
  QString menu;
  QString action;
  int line = 0;
};

std::string Text(const MenuPath& path) {
  return "line " + std::to_string(path.line) + ": \"" + path.menu.toStdString() + "\" > \"" +
         path.action.toStdString() + "\"";
}

//! The source tree's top folder.
std::filesystem::path SourceDir() { return MAV_SOURCE_DIR; }

//! A caption as the user reads it: the "&" marks gone, "&&" a plain "&".
QString Plain(const QString& caption) {
  QString out;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&'))
      out += caption[i];
    else if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&'))
      out += caption[++i];
  }
  return out;
}

//! A paragraph, list item, heading or table row of a Markdown text, with its first line.
struct Block {
  QString text;
  int firstLine = 0;
};

//! A heading, a list item, a table row, or a line after an empty one that is not indented starts a
//! block; any other line (an indented command block among them) goes on with the block above.
std::vector<Block> Blocks(const QString& text) {
  static const QRegularExpression start(QStringLiteral("^(#+\\s|\\d+\\.\\s|[-*]\\s|\\|)"));
  std::vector<Block> blocks;
  const QStringList lines = text.split(QLatin1Char('\n'));
  bool afterEmpty = true;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    const bool empty = line.trimmed().isEmpty();
    if (!empty && (blocks.empty() || start.match(line).hasMatch() || (afterEmpty && !line.startsWith(QLatin1Char(' ')))))
      blocks.push_back({QString(), static_cast<int>(i) + 1});
    if (!blocks.empty()) blocks.back().text += line + QLatin1Char('\n');
    afterEmpty = empty;
  }
  return blocks;
}

//! Every "A" > "B" of the blocks that name HulmView, in order.
std::vector<MenuPath> ViewerMenuPaths(const QString& text) {
  static const QRegularExpression path(QStringLiteral("\"([^\"\\n]+)\"\\s*>\\s*\"([^\"\\n]+)\""));
  std::vector<MenuPath> paths;
  for (const Block& block : Blocks(text)) {
    if (!block.text.contains(QStringLiteral("HulmView"))) continue;
    for (auto it = path.globalMatch(block.text); it.hasNext();) {
      const QRegularExpressionMatch match = it.next();
      const int line = block.firstLine + static_cast<int>(block.text.left(match.capturedStart()).count(QLatin1Char('\n')));
      paths.push_back({match.captured(1), match.captured(2), line});
    }
  }
  return paths;
}

//! A top-level menu of the frame titled menu holds an action whose text is action.
bool HasMenuAction(QMainWindow& frame, const QString& menu, const QString& action) {
  for (QAction* top : frame.menuBar()->actions()) {
    const QMenu* sub = top->menu();
    if (!sub || Plain(sub->title()) != menu) continue;
    for (const QAction* item : sub->actions())
      if (!item->isSeparator() && Plain(item->text()) == action) return true;
  }
  return false;
}

class ReadmeMenuPaths : public ShellTest {};

// The README's viewer paths, at least one, each a menu action of the frame.
TEST_F(ReadmeMenuPaths, EveryViewerPathOfTheReadmeIsAMenuActionOfTheFrame) {
  QFile file(QString::fromStdString((SourceDir() / "README.md").string()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  const std::vector<MenuPath> paths = ViewerMenuPaths(QString::fromUtf8(file.readAll()));
  ASSERT_FALSE(paths.empty()) << "README.md names no menu path of HulmView";
  for (const MenuPath& path : paths)
    EXPECT_TRUE(HasMenuAction(Main(), path.menu, path.action)) << "README.md " << Text(path) << " is no menu action of HulmView";
}

// Only the viewer's paragraphs count, a path broken over two lines is still read, and the check
// refuses a menu the frame lacks and an action under another menu than its own.
TEST_F(ReadmeMenuPaths, TheReadingTakesTheViewersPathsAndTheCheckRefusesWrongOnes) {
  const QString text = QStringLiteral(
      "3. Create a storage: `HulmManager`, \"Хранилище\" > \"Создать новое...\".\n"
      "5. Look at them: `HulmView`, \"Файл\" >\n"
      "   \"Новое окно\", then \"Настройка\"  >  \"Общие настройки\" (page \"Обшие\").\n"
      "\n"
      "Other programs: \"Справка\" > \"О программе\".\n");
  const std::vector<MenuPath> paths = ViewerMenuPaths(text);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(Text(paths[0]), "line 2: \"Файл\" > \"Новое окно\"");
  EXPECT_EQ(Text(paths[1]), "line 3: \"Настройка\" > \"Общие настройки\"");

  EXPECT_FALSE(HasMenuAction(Main(), paths[0].menu, paths[0].action));
  EXPECT_TRUE(HasMenuAction(Main(), paths[1].menu, paths[1].action));
  EXPECT_FALSE(HasMenuAction(Main(), QStringLiteral("Настройка"), QStringLiteral("Новое окно просмотра данных")));
}

}  // namespace
}  // namespace viewertest
