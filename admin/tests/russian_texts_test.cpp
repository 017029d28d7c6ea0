/*
 * Checks the Russian grid texts in two stages. The first test reads the table itself, down to
 * single code points, since its row order and exact spellings are relied on. The second applies
 * the table to TmavGridTexts, then follows lookups, overrides and repeated start and end calls,
 * and finally compares two paintings of an empty grid. The texts are shared static state, so the
 * fixture resets them around each test.
 */
#include "admin/russian_texts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <set>
#include <string>

#include "admin/view_data_source.h"

using namespace mavArc;

namespace {

// Comparing code points separates Latin and Cyrillic letters that look identical on screen, and a
// failure then shows numbers rather than two equal-looking strings.
std::vector<char32_t> CodePoints(const char* utf8) {
  const QString text = QString::fromUtf8(utf8);
  std::vector<char32_t> points;
  for (const char32_t c : text.toUcs4()) points.push_back(c);
  return points;
}

// Resetting before and after keeps overrides from leaking in from an earlier test or out to a
// later one.
class RussianTextsTest : public ::testing::Test {
protected:
  void SetUp() override { TmavGridTexts::Reset(); }
  void TearDown() override { TmavGridTexts::Reset(); }
};

}  // namespace

TEST_F(RussianTextsTest, TheTableKeepsItsRowsOrderAndSpellings) {
  const auto& rows = mavArcGridTextRows();
  // This has to stop the test on failure, because the checks below index rows up to 126 directly.
  ASSERT_EQ(rows.size(), 127u);
  std::set<std::string> keys;
  // insert() reports false for a key already in the set, so a duplicate fails and is named.
  for (const auto& row : rows) EXPECT_TRUE(keys.insert(row.Key).second) << row.Key;
  // Area by area: the first and last row of each, and the sizes between them.
  struct Edge {
    size_t index;
    const char* english;
  };
  // Fixed positions catch an inserted, lost or moved row even when the total stays right. Rows 0
  // and 22 both read "None", so the index is what tells them apart.
  const Edge edges[] = {{0, "None"},         {22, "None"},           {23, "You cannot create recursive levels"},
                        {44, "Can't create the export output file"}, {46, "%s for %s is %s"},
                        {91, "Invalid Date"}, {92, "AND"},            {124, "Filters (*.flt)|*.flt"},
                        {125, "Delete record(s)?"},                   {126, "Confirm"}};
  for (const Edge& e : edges) EXPECT_STREQ(rows[e.index].English, e.english) << e.index;

  struct Special {
    size_t index;
    std::vector<char32_t> russian;
  };
  // Rows 89 and 121 look the same but differ: the first is U+004F U+004B, the second U+041E
  // U+041A.
  const Special specials[] = {
      {21, {U'C', U'р', U'е', U'д', U'н', U'е', U'е'}},  // Latin C
      {89, {U'O', U'K'}},                               // Latin
      {121, {U'О', U'К'}},                              // Cyrillic
      {90, {U'C', U'е', U'г', U'о', U'д', U'н', U'я'}},  // Latin C
  };
  for (const Special& s : specials) EXPECT_EQ(CodePoints(rows[s.index].Russian), s.russian) << s.index;
  EXPECT_STREQ(rows[38].Russian, "Отсутствует промежуточный компонент!/nПожалуйста добавьте %s компонент на форму");
  EXPECT_NE(std::string(rows[38].English).find('\n'), std::string::npos);
  // The trailing blank is part of the expected text.
  EXPECT_STREQ(rows[110].Russian, "задается любой набор символов ");
  EXPECT_STREQ(rows[36].Russian, "Нажмите здесь, чтобы выбрать видимые полоcы");
  // The last word starts at index 37, so 41 is its fifth letter; a look-alike from the other
  // alphabet would fail here.
  EXPECT_EQ(CodePoints(rows[36].Russian)[41], U'c');
  EXPECT_STREQ(rows[24].Russian, "Подтвердить");
  EXPECT_STREQ(rows[126].Russian, "Подтверждение");
  EXPECT_STREQ(rows[26].Russian, "Удалить все выбранные записи");
  EXPECT_STREQ(rows[46].Russian, "%s для %s is %s");
}

TEST_F(RussianTextsTest, AppliedOnceAndReadByTheGrid) {
  // The English default must be seen before the start call, or the Russian text below would not
  // prove that the call changed anything.
  EXPECT_EQ(TmavGridTexts::Text(mavArcTextNoDataToDisplay), "<No data to display>");
  EXPECT_TRUE(mavArcRussianGridTextsStart());
  EXPECT_EQ(TmavGridTexts::Text(mavArcTextNoDataToDisplay), "<Нет данных для вывода>");
  EXPECT_EQ(TmavGridTexts::Text(mavArcTextFilterIsEmpty), "Фильтр не задан");
  EXPECT_EQ(TmavGridTexts::Original(mavArcTextFilterIsEmpty), "<Filter is Empty>");

  // Later starts change nothing; a later override keeps the remembered original.
  TmavGridTexts::Override(mavArcTextFilterIsEmpty, "x");
  // The false result says that nothing was applied, and "x" surviving confirms it: a second pass
  // over the table would have overwritten it.
  EXPECT_FALSE(mavArcRussianGridTextsStart());
  EXPECT_EQ(TmavGridTexts::Text(mavArcTextFilterIsEmpty), "x");
  EXPECT_EQ(TmavGridTexts::Original(mavArcTextFilterIsEmpty), "<Filter is Empty>");
  mavArcRussianGridTextsEnd();
  // Ending twice is allowed, and ending does not put earlier texts back.
  mavArcRussianGridTextsEnd();
  EXPECT_EQ(TmavGridTexts::Text(mavArcTextFilterIsEmpty), "x");
  // An unknown key gives an empty string.
  EXPECT_TRUE(TmavGridTexts::Text("NoSuchKey").isEmpty());

  // Qt's own buttons speak Russian when the translation is installed.
  if (QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm"))
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Отмена");

  // An empty grid paints the no-data text.
  TmavGridView view;
  // The size is set first because both images take their dimensions from the view.
  view.resize(300, 120);
  QImage before(view.size(), QImage::Format_ARGB32);
  // Blanking the text for the first painting and restoring it for the second leaves the message as
  // the one thing changed between them.
  TmavGridTexts::Override(mavArcTextNoDataToDisplay, "");
  view.render(&before);
  TmavGridTexts::Override(mavArcTextNoDataToDisplay, "<Нет данных для вывода>");
  QImage after(view.size(), QImage::Format_ARGB32);
  view.render(&after);
  // QImage compares contents, so equal images would mean the text was not drawn.
  EXPECT_NE(before, after);
}
