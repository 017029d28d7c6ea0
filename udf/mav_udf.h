#pragma once
// The database server's function library: what the Firebird server calls through the external
// functions of the mediator database. Strings arrive as zero-terminated UTF-8; integers by
// reference. No function raises, keeps state between calls (but its log of refusals: the budget,
// the counts and a thread that writes them within a minute) or changes the process's locale or
// current directory.

extern "C" {

//! Asks the storage manager to register a writer: starts "Bin/HulmManager/HulmManager" under the
//! program root with "-START_WRITE", the writer GUID and the storage path, and "-IB_SERVER". The
//! user and password words are not passed on. 1 when the program started, else 0.
int _mavStartWrite(const char* Guid, const char* Storage, const char* User, const char* Password);
//! As _mavStartWrite with "-STOP_WRITE" and both words.
int _mavStopWrite(const char* Guid, const char* Storage);
//! As _mavStartWrite with "-PING_WRITE".
int _mavPingStartWrite(const char* Guid, const char* Storage, const char* User, const char* Password);

//! The reserve files of Directory that match Masks (one per line, the last line first),
//! concatenated, in a zero-filled buffer of 4393 bytes from ib_util_malloc that the server frees;
//! null when it could not be allocated. Year is not used.
char* _mavGetListFiles(const char* Directory, const char* Masks, const int* Year);
//! Packs the file into "<name>.zip" beside it and deletes it; 1 on success.
int _mavPackFile(const char* FileName);
//! Extracts the zip file into its directory and deletes it; 1 on success.
int _mavUnpackFile(const char* FileName);
//! 1 when the directory exists afterwards (made with its missing levels).
int _mavCreateDirectory(const char* Directory);
}
