#pragma once
// The window "Чтение файловых архивов": a root directory of controller archive files, the
// controllers and files found there, their marks, the reading into the storage with a progress
// bar per file, and the errors and warnings of the read.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "admin/view_data_source.h"
#include "collector/file_archive_reader.h"

class QAction;
class QLabel;
class QLineEdit;
class QSplitter;
class QTimer;

namespace mavArc {

class TmavArcIBStorage;
class TmavArcReadSystemStd;

//! Controllers: 0 server, 1 mark (0, 1, 2), 2 controller number, 3 empty text.
class TmavArcReadViewStateServerFiles : public TmavArcViewCustomDataSource {
  Q_OBJECT
public:
  explicit TmavArcReadViewStateServerFiles(TmavArcReadFilesSystem* reader, QObject* parent = nullptr);
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;
  QVariant data(const QModelIndex& index, int role) const override;

private:
  TmavArcReadFilesSystem* Reader;
};

//! Archive files of the bound controller, by instance and archive number: 0 file, 1 mark, 2 file name, 3 version, 4 creation time,
//! 5 instance, 6 archive number, 7 archive name, 8 progress (percent of the file read).
class TmavArcReadViewStateArcFiles : public TmavArcViewCustomDataSource {
  Q_OBJECT
public:
  explicit TmavArcReadViewStateArcFiles(TmavArcReadFilesSystem* reader, QObject* parent = nullptr);
  //! Binds the rows to a controller (none for null).
  void SetMaster(TmavArcReadFilesServer* server);
  TmavArcReadFilesServer* Master() const { return Master_; }
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;
  QVariant data(const QModelIndex& index, int role) const override;

private:
  TmavArcReadFilesSystem* Reader;
  TmavArcReadFilesServer* Master_ = nullptr;
  std::vector<TmavArcReadFilesArc*> Order_;
};

//! Messages: 0 message, 1 kind, 2 controller, 3 "№" archive and name, 4 instance, 5 text, 6 time.
class TmavArcReadViewErrors : public TmavArcViewCustomDataSource {
  Q_OBJECT
public:
  explicit TmavArcReadViewErrors(TmavArcReadFilesSystem* reader, QObject* parent = nullptr);
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;
  QVariant data(const QModelIndex& index, int role) const override;

private:
  TmavArcReadFilesSystem* Reader;
};

class TfrmFilesArc : public QWidget {
  Q_OBJECT
public:
  //! The reader takes its marks from the family; mainWindow is what "Главное окно" shows.
  TfrmFilesArc(TmavArcReadSystemStd* family, TmavArcIBStorage* storage, QWidget* mainWindow = nullptr);
  ~TfrmFilesArc() override;

  //! Puts a path into the edit; a change stores it and scans it.
  void SetPath(const QString& path);
  //! Reads all files or only the marked ones (the two read actions).
  void ReadArchives(bool onlyMarked);
  //! Marks or unmarks the selected rows of the focused grid.
  void MarkSelected(bool value);

  TmavArcReadFilesSystem* Reader() const { return Reader_.get(); }
  TmavGridView* ServerGrid() const { return tvReadStateServerFiles; }
  TmavGridView* FileGrid() const { return tvReadStateArcFiles; }
  TmavGridView* ErrorGrid() const { return tvErrors; }
  TmavArcReadViewStateServerFiles* ServerSource() const { return ServerSource_; }
  TmavArcReadViewStateArcFiles* FileSource() const { return FileSource_; }
  TmavArcReadViewErrors* ErrorSource() const { return ErrorSource_; }
  QWidget* ErrorPanel() const { return pErrors; }
  QLineEdit* PathEdit() const { return edtPathFilesArc; }

  QAction* aShowMainForm;
  QAction* aExpandAll;
  QAction* aCollapseAll;
  QAction* aSelectAll;
  QAction* aMarkStartedRead;
  QAction* aMarkStopedRead;
  QAction* aReadStartedArc;
  QAction* aReadAllArc;
  QAction* aClose;
  //! Hides the errors panel and clears the messages (the panel's close button).
  QAction* aCloseErrors;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void OnChangeState(bool listChanged, bool deferred);
  void OnChangeMessages(bool listChanged, bool deferred);
  void BindDetail();
  void Repaint();
  void SetReadActions(bool enabled);
  void PathEdited();
  void ChooseFolder();

  std::unique_ptr<TmavArcReadFilesSystem> Reader_;
  QPointer<QWidget> MainWindow_;
  TmavArcReadViewStateServerFiles* ServerSource_;
  TmavArcReadViewStateArcFiles* FileSource_;
  TmavArcReadViewErrors* ErrorSource_;
  QLineEdit* edtPathFilesArc;
  QString ScannedPath_;
  TmavGridView* tvReadStateServerFiles;
  TmavGridView* tvReadStateArcFiles;
  TmavGridView* tvErrors;
  QWidget* pErrors;
  QLabel* pErrorsCaption;
  QSplitter* Splitter_;
  QTimer* ErrorsTimer_;
  //! A read is on the stack.
  bool InRead_ = false;
  //! The window was closed during a read: it goes once the read has returned.
  bool ClosePending_ = false;
  //! The files grid was focused last of the two grids.
  bool FilesFocused_ = false;
};

//! Opens the file-archive window over the storage (or raises the one already open); family gives
//! the marks, mainWindow is shown by the window's "Главное окно".
TfrmFilesArc* mavArcShowFilesArcForm(TmavArcIBStorage* storage, TmavArcReadSystemStd* family,
                                     QWidget* mainWindow = nullptr);
//! The open file-archive window, or null.
TfrmFilesArc* mavArcFilesArcForm();

}  // namespace mavArc

Q_DECLARE_METATYPE(mavArc::TmavArcReadFilesServer*)
Q_DECLARE_METATYPE(mavArc::TmavArcReadFilesArc*)
Q_DECLARE_METATYPE(const mavArc::TmavArcReadFilesMessage*)
