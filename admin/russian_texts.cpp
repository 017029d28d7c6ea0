/*
 * Supplies the grid's texts by key, in English until they are overridden, and switches them to
 * Russian on request. A fixed table holds both languages; a separate map holds the overrides, each
 * with the text it first replaced. A lookup asks the map, then the table's English column. The
 * first mavArcRussianGridTextsStart copies the Russian column into the map and loads the Qt
 * translations, and a counter keeps nested starts from doing that again. Map and counter are state
 * of the whole process, and Reset clears both.
 */
#include "admin/russian_texts.h"

#include <map>
#include <string>

#include "widgets/qt_translations.h"

namespace mavArc {

// Each row is key, English text, Russian text. The table is built on the first call and doesn't
// change afterwards, so pointers to its rows stay valid. A new text needs just a new row: the
// lookup and the switch to Russian both walk this table. Placeholders such as %s are returned as
// they stand, so a translation has to keep the ones its English text has.
const std::vector<TmavGridTextRow>& mavArcGridTextRows() {
  static const std::vector<TmavGridTextRow> rows = {
      // Grid column menu and footer summaries.
      {"GridMenuNone", "None", "Нет"},
      {"GridMenuSortAscending", "Sort Ascending", "Сортировать по возрастанию"},
      {"GridMenuSortDescending", "Sort Descending", "Сортировать по убыванию"},
      {"GridMenuClearSorting", "Clear Sorting", "Нет сортировки"},
      {"GridMenuGroupByThisField", "Group By This Field", "Группировать по этому полю"},
      {"GridMenuRemoveFromGrouping", "Remove from grouping", "Убрать из группировки"},
      {"GridMenuGroupByBox", "Group By Box", "Панель группировки"},
      {"GridMenuAlignment", "Alignment", "Выравнивание"},
      {"GridMenuAlignLeft", "Align Left", "По левому краю"},
      {"GridMenuAlignRight", "Align Right", "По правому краю"},
      {"GridMenuAlignCenter", "Align Center", "По центру"},
      {"GridMenuRemoveThisColumn", "Remove This Column", "Убрать этот столбец"},
      {"GridMenuFieldChooser", "Field Chooser", "Выбор полей"},
      {"GridMenuBestFit", "Best Fit", "Подобрать ширину"},
      {"GridMenuBestFitAllColumns", "Best Fit (all columns)", "Подобрать ширину (все столбцы)"},
      {"GridMenuFooter", "Footer", "Итоги"},
      {"GridMenuGroupFooters", "Group Footers", "Итоги групп"},
      {"GridSummarySum", "Sum", "Сумма"},
      {"GridSummaryMin", "Min", "Минимум"},
      {"GridSummaryMax", "Max", "Максимум"},
      {"GridSummaryCount", "Count", "Количество"},
      {"GridSummaryAverage", "Average", "Cреднее"},
      {"GridSummaryNone", "None", "Нет"},
      // Grid messages and customization.
      {"GridRecursiveLevels", "You cannot create recursive levels", "Нельзя создавать рекурсивные уровни"},
      {"GridConfirm", "Confirm", "Подтвердить"},
      {"GridDeleteRecord", "Delete record?", "Удалить запись ?"},
      {"GridDeleteSelectedRecords", "Delete all selected records?", "Удалить все выбранные записи"},
      {mavArcTextNoDataToDisplay, "<No data to display>", "<Нет данных для вывода>"},
      {"GridNewItemRow", "Click here to add a new row", "Нажмите здесь, чтобы добавить новую строку"},
      {mavArcTextFilterIsEmpty, "<Filter is Empty>", "Фильтр не задан"},
      {"GridCustomization", "Customization", "Настройка"},
      {"GridColumns", "Columns", "Столбцы"},
      {"GridGroupByBox", "Drag a column header here to group by that column",
       "Перетащите сюда заголовок столбца для группировки по нему"},
      {"GridCustomize", "Customize...", "Настроить..."},
      {"GridColumnsQuickCustomization", "Click here to show/hide/move columns",
       "Нажмите здесь, чтобы выбрать видимые столбцы"},
      {"GridBands", "Bands", "Полосы"},
      {"GridBandsQuickCustomization", "Click here to show/hide/move bands",
       "Нажмите здесь, чтобы выбрать видимые полоcы"},
      {"GridRows", "Rows", "Строки"},
      {"GridMissingIntermediary", "Missing an intermediary component!\nPlease add a %s component to the form.",
       "Отсутствует промежуточный компонент!/nПожалуйста добавьте %s компонент на форму"},
      {"GridDoesNotExist", "cxGrid does not exist", "Таблица не существует"},
      {"GridComponentDoesNotExist", "Component does not exist", "Компонент не существует"},
      {"GridImportError", "Import error", "Ошибка импорта"},
      {"GridViewDoesNotExist", "Grid view does not exist", "Представление таблицы не существует"},
      {"GridActiveLevelDoesNotExist", "Active grid level does not exist", "Активный уровень таблицы не существует"},
      {"GridCantCreateExportFile", "Can't create the export output file", "Не удаётся создать файл экспорта"},
      // Lookup editor.
      {"LookupEditorDescription",
       "ExtLookupComboBox|Represents an ultra-advanced lookup using the QuantumGrid as its drop down control",
       "ExtLookupComboBox|Выбор значения из раскрывающейся таблицы"},
      // Filter texts: operators, dates, special values and the date editor.
      {"FilterCaptionFormat", "%s for %s is %s", "%s для %s is %s"},
      {"FilterEquals", "equals", "равно"},
      {"FilterNotEqual", "does not equal", "не равно"},
      {"FilterLess", "is less than", "меньше"},
      {"FilterLessEqual", "is less than or equal to", "меньше или равно"},
      {"FilterGreater", "is greater than", "больше"},
      {"FilterGreaterEqual", "is greater than or equal to", "больше или равно"},
      {"FilterLike", "like", "похоже на"},
      {"FilterNotLike", "not like", "не похоже на"},
      {"FilterBetween", "between", "между"},
      {"FilterNotBetween", "not between", "не между"},
      {"FilterIn", "in", "в"},
      {"FilterNotIn", "not in", "не в"},
      {"FilterYesterday", "is yesterday", "вчера"},
      {"FilterToday", "is today", "сегодня"},
      {"FilterTomorrow", "is tomorrow", "завтра"},
      {"FilterLastWeek", "is last week", "на прошлой неделе"},
      {"FilterLastMonth", "is last month", "в прошлом месяце"},
      {"FilterLastYear", "is last year", "в прошлом году"},
      {"FilterThisWeek", "is this week", "на этой неделе"},
      {"FilterThisMonth", "is this month", "в этом месяце"},
      {"FilterThisYear", "is this year", "в этом году"},
      {"FilterNextWeek", "is next week", "на следующей неделе"},
      {"FilterNextMonth", "is next month", "в следующем месяце"},
      {"FilterNextYear", "is next year", "в следующем году"},
      {"FilterAnd", "and", "и"},
      {"FilterOr", "or", "или"},
      {"FilterNot", "not", "не"},
      {"FilterBlank", "blank", "пусто"},
      {"FilterIsBlank", "is blank", "пусто"},
      {"FilterIsNotBlank", "is not blank", "не пусто"},
      {"FilterBeginsWith", "begins with", "начинается с"},
      {"FilterNotBeginsWith", "does not begin with", "не начинается с"},
      {"FilterEndsWith", "ends with", "заканчивается на"},
      {"FilterNotEndsWith", "does not end with", "не заканчивается на"},
      {"FilterContains", "contains", "содержит"},
      {"FilterNotContains", "does not contain", "не содержит"},
      {"FilterAll", "(All)", "(Все)"},
      {"FilterCustom", "(Custom...)", "(Условие...)"},
      {"FilterBlanks", "(Blanks)", "(Пустые)"},
      {"FilterNonBlanks", "(NonBlanks)", "(Непустые)"},
      {"DateEditClear", "Clear", "Очистить"},
      {"DateEditNow", "Now", "Сейчас"},
      {"DateEditOk", "OK", "OK"},
      {"DateEditToday", "Today", "Cегодня"},
      {"DateEditInvalidDate", "Invalid Date", "Неверная дата"},
      // Filter builder dialog.
      {"FilterBuilderAnd", "AND", "И"},
      {"FilterBuilderOr", "OR", "ИЛИ"},
      {"FilterBuilderNotAnd", "NOT AND", "НЕ И"},
      {"FilterBuilderNotOr", "NOT OR", "НЕ ИЛИ"},
      {"FilterBuilderFilter", "Filter", "Фильтр"},
      {"FilterBuilderAddCondition", "Add &Condition", "Добавить &условие"},
      {"FilterBuilderAddGroup", "Add &Group", "Добавить &группу"},
      {"FilterBuilderRemoveRow", "&Remove Row", "&Удалить строку"},
      {"FilterBuilderClearAll", "Clear &All", "Очистить &всё"},
      {"FilterBuilderAddConditionHint", "press the button to add a new condition",
       "нажмите кнопку, чтобы добавить новое условие"},
      {"FilterBuilderAppliesTo", "applies to the following conditions", "применяется к следующим условиям"},
      {"FilterBuilderRoot", "<root>", "<корень>"},
      {"FilterBuilderEmpty", "<empty>", "<пусто>"},
      {"FilterBuilderCantBuild", "Can't build filter from source", "Не удаётся построить фильтр"},
      {"FilterBuilderCustomFilter", "Custom Filter", "Пользовательский фильтр"},
      {"FilterBuilderInvalidValue", "Invalid value", "Неверное значение"},
      {"FilterBuilderUse", "Use", "Используйте"},
      {"FilterBuilderSingleChar", "to represent any single character", "задается любой одиночный символ"},
      {"FilterBuilderSeriesOfChars", "to represent any series of characters", "задается любой набор символов "},
      {"FilterDialogAnd", "AND", "И"},
      {"FilterDialogOr", "OR", "ИЛИ"},
      {"FilterDialogShowRowsWhere", "Show rows where:", "Показать строки, где:"},
      {"FilterDialogCaption", "Filter builder", "Построитель фильтра"},
      {"FilterDialogUntitled", "untitled.flt", "безымянный.flt"},
      {"FilterDialogOpenHint", "Open an existing filter", "Открыть существующий фильтр"},
      {"FilterDialogSaveHint", "Save the active filter to file", "Сохранить текущий фильтр в файл"},
      {"FilterDialogSaveAs", "&Save As...", "&Сохранить как..."},
      {"FilterDialogOpen", "&Open...", "&Открыть..."},
      {"FilterDialogApply", "&Apply", "&Применить"},
      {"FilterDialogOk", "OK", "ОК"},
      {"FilterDialogCancel", "Cancel", "Отмена"},
      {"FilterDialogExtension", "flt", "flt"},
      {"FilterDialogFilesFilter", "Filters (*.flt)|*.flt", "Фильтры (*.flt)|*.flt"},
      // Deletion confirmation.
      {"DeleteRecords", "Delete record(s)?", "Удалить запись(и) ?"},
      {"DeleteConfirm", "Confirm", "Подтверждение"},
  };
  return rows;
}

namespace {

// One overridden text. original is fixed when the slot is created; later overrides of the same key
// change current alone.
struct TextSlot {
  QString original;
  QString current;
};

// Built on first use, so the map is ready even for a call made while other static objects are
// being initialised. Keys are stored as std::string, so a caller's key needn't outlive the call.
std::map<std::string, TextSlot>& Overrides() {
  static std::map<std::string, TextSlot> overrides;
  return overrides;
}

const TmavGridTextRow* RowOf(const char* key) {
  // Compares the characters, not the pointers, so a key built at run time matches too. The scan is
  // linear, and the first row wins if a key occurs twice.
  for (const TmavGridTextRow& row : mavArcGridTextRows())
    if (std::string_view(row.Key) == key) return &row;
  return nullptr;
}

// Starts not yet matched by an end. It goes up on every start, also on those that change nothing,
// and doesn't fall below zero.
int gStarts = 0;

}  // namespace

QString TmavGridTexts::Text(const char* Key) {
  if (const auto found = Overrides().find(Key); found != Overrides().end()) return found->second.current;
  const TmavGridTextRow* row = RowOf(Key);
  // An unknown key gives a null QString rather than an error, so a misspelt key shows up as a
  // blank text.
  return row ? QString::fromUtf8(row->English) : QString();
}

// With no override the current text is the original, so Text answers. After a start,
// Text("GridMenuFooter") gives "Итоги" and Original still gives "Footer".
QString TmavGridTexts::Original(const char* Key) {
  if (const auto found = Overrides().find(Key); found != Overrides().end()) return found->second.original;
  return Text(Key);
}

void TmavGridTexts::Override(const char* Key, const QString& Text) {
  auto& overrides = Overrides();
  const auto found = overrides.find(Key);
  if (found != overrides.end()) {
    // Leaves original alone: overriding "Footer" with "Итоги" and then with "Итог" ends with
    // current "Итог" and original "Footer". Saving the replaced text each time would lose the
    // English one.
    found->second.current = Text;
    return;
  }
  // Text(Key) is evaluated before the entry exists, so it yields the table's English text. The
  // class name is needed because the parameter Text hides the method.
  overrides.emplace(Key, TextSlot{TmavGridTexts::Text(Key), Text});
}

// Brings back the English texts by dropping all overrides, those made by other callers included.
// The counter has to go to zero with them: if it stayed at 1, the next start would return false
// and leave the texts English. Qt translations already loaded are not touched.
void TmavGridTexts::Reset() {
  Overrides().clear();
  gStarts = 0;
}

// True only for the start that takes the counter from 0 to 1 and does the work. Two starts in a
// row return true and false and leave the counter at 2; after two ends it is 0 and the next start
// returns true again.
bool mavArcRussianGridTextsStart() {
  if (gStarts++ > 0) return false;
  // Goes through Override, so the English texts are kept as originals on the first run. A custom
  // text set earlier for a table key is replaced by the Russian one.
  for (const TmavGridTextRow& row : mavArcGridTextRows()) TmavGridTexts::Override(row.Key, QString::fromUtf8(row.Russian));
  mav::LoadQtTranslations();
  return true;
}

// Just lowers the counter: the overrides and Qt translations stay in place, and Reset is what
// restores the English texts. After the last end a new start writes the Russian texts again, over
// overrides made meanwhile. An extra end at 0 is ignored, so the next start still does its work.
void mavArcRussianGridTextsEnd() {
  if (gStarts > 0) --gStarts;
}

}  // namespace mavArc
