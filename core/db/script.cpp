/*
 * Cuts a script into statements and runs them one after another through a single query in the
 * caller's transaction. Parse scans the whole text first, so an unterminated literal or comment
 * raises before anything has run. Normalise gives both halves a comparable form of a statement:
 * Parse uses it to spot a terminator change, Run to tell transaction commands and isql settings
 * from SQL meant for the server. The server gets the statement's own text, not the normalised one.
 */
#include "db/script.h"

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

#include "db/query.h"

namespace mav::db {
namespace {

// The statement without comments, blanks collapsed, upper case: for recognising commands.
std::string Normalise(std::string_view text) {
  std::string out;
  size_t i = 0;
  bool blank = false;
  while (i < text.size()) {
    if (text.compare(i, 2, "--") == 0) {
      // Stops on the newline rather than past it, so that it counts as a blank and keeps the words
      // on both sides apart.
      i = text.find('\n', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      blank = true;
      continue;
    }
    const char c = text[i++];
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

bool IsIsqlSetting(const std::string& command) {
  static const char* kSettings[] = {"SET SQL DIALECT", "SET NAMES",      "SET AUTODDL",  "SET ECHO",
                                    "SET LIST",        "SET BAIL",       "SET STATS",    "SET PLAN",
                                    "SET COUNT",       "SET WARNINGS",   "SET HEADING",  "SET TIME",
                                    "SET BLOBDISPLAY", "SET ROWCOUNT",   "SET WNG",      "SET PLANONLY"};
  // A prefix match, so "SET STATS ON" is found by "SET STATS". SET AUTODDL is listed too, but Run
  // handles it before asking here.
  for (const char* s : kSettings)
    if (command.rfind(s, 0) == 0) return true;
  return false;
}

}  // namespace

ScriptRunner::ScriptRunner(Database& database, Transaction& transaction)
    : database_(database), transaction_(transaction) {}

std::vector<ScriptStatement> ScriptRunner::Parse(std::string_view script) {
  std::vector<ScriptStatement> statements;
  std::string terminator = ";";
  std::string current;
  // Set by quoted text or a non-blank character outside comments. Without it finish drops what was
  // collected, so ";;" or a lone comment gives no statement.
  bool meaningful = false;
  int line = 1;
  int startLine = 1;
  size_t i = 0;
  const size_t n = script.size();
  static const std::regex kSetTerm(R"(^SET\s+TERM\s+(\S+)\s*$)", std::regex::icase);

  auto finish = [&] {
    if (meaningful) {
      std::string text = current;
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
      size_t first = 0;
      while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
      text = text.substr(first);
      std::smatch m;
      const std::string normal = Normalise(text);
      // For "SET TERM ^ ;" the collected text is "SET TERM ^", and "^" is in force from the next
      // character on; "SET TERM ; ^" brings the semicolon back. Neither is added to the list.
      if (std::regex_match(normal, m, kSetTerm)) {
        terminator = m[1].str();
      } else {
        statements.push_back({text, startLine});
      }
    }
    current.clear();
    meaningful = false;
  };

  while (i < n) {
    const char c = script[i];
    if (!meaningful && current.find_first_not_of(" \t\r\n") == std::string::npos) startLine = line;
    if (c == '\'' || c == '"') {
      const size_t start = i++;
      bool closed = false;
      while (i < n) {
        if (script[i] == '\n') ++line;
        if (script[i] == c) {
          // A doubled quote belongs to the text, as in 'it''s', and does not end it.
          if (i + 1 < n && script[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        ++i;
      }
      if (!closed) throw DbError("Unterminated quoted text at line " + std::to_string(line));
      current.append(script.substr(start, i - start));
      meaningful = true;
    } else if (c == '-' && i + 1 < n && script[i + 1] == '-') {
      const size_t end = script.find('\n', i);
      const size_t stop = end == std::string_view::npos ? n : end;
      current.append(script.substr(i, stop - i));
      // The newline is left for the main loop, which counts it.
      i = stop;
    } else if (c == '/' && i + 1 < n && script[i + 1] == '*') {
      const size_t end = script.find("*/", i + 2);
      if (end == std::string_view::npos) throw DbError("Unterminated comment at line " + std::to_string(line));
      for (size_t k = i; k < end; ++k)
        if (script[k] == '\n') ++line;
      current.append(script.substr(i, end + 2 - i));
      i = end + 2;
    } else if (script.compare(i, terminator.size(), terminator) == 0) {
      // Reached only outside quotes and comments, so a terminator inside them ends nothing. With
      // "^" in force, a semicolon in a procedure body is an ordinary character.
      i += terminator.size();
      finish();
    } else {
      if (c == '\n') ++line;
      if (!std::isspace(static_cast<unsigned char>(c))) meaningful = true;
      current += c;
      ++i;
    }
  }
  // The last statement may lack its terminator.
  if (meaningful) finish();
  return statements;
}

void ScriptRunner::Run(std::string_view script, bool commitAtEnd) {
  executed_ = 0;
  const auto statements = Parse(script);
  if (!transaction_.Active()) transaction_.Start(trWriteWait);
  Query query(transaction_);
  bool autoDdl = true;
  int number = 0;
  for (const auto& statement : statements) {
    ++number;
    const std::string command = Normalise(statement.text);
    try {
      if (command == "COMMIT" || command == "COMMIT WORK") {
        transaction_.CommitRetaining();
      } else if (command == "ROLLBACK" || command == "ROLLBACK WORK") {
        transaction_.Rollback();
        // Unlike the retaining commit above, a rollback ends the transaction, so the statements
        // that follow need a new one.
        transaction_.Start(trWriteWait);
      } else if (command.rfind("SET AUTODDL", 0) == 0) {
        // Anything without OFF, a bare SET AUTODDL included, turns it on.
        autoDdl = command.find("OFF") == std::string::npos;
      } else if (IsIsqlSetting(command)) {
        // isql's own settings.
      } else if (command.rfind("CREATE DATABASE", 0) == 0 || command.rfind("CONNECT ", 0) == 0) {
        throw DbError("CREATE DATABASE and CONNECT are not run inside an open database");
      } else {
        // Named parameters are off, so ":NAME" variables in procedure and trigger bodies reach the
        // server as written.
        query.Prepare(statement.text, false);
        query.Execute();
        // Read before Unprepare, while the statement it describes still exists.
        const bool ddl = query.StatementType() == isc_info_sql_stmt_ddl;
        query.Close();
        query.Unprepare();
        if (ddl && autoDdl) transaction_.CommitRetaining();
      }
      ++executed_;
    } catch (const DbError& error) {
      // The run stops with the transaction as it stands: rolling back is left to the caller, and
      // DDL already committed stays.
      throw ScriptError(error, number, statement.text);
    }
  }
  if (commitAtEnd && transaction_.Active()) transaction_.Commit();
}

void ScriptRunner::RunFile(const std::string& path, bool commitAtEnd) {
  // Binary mode keeps the bytes unchanged; Parse treats a carriage return as a blank.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DbError("Cannot read the script \"" + path + "\"");
  std::ostringstream text;
  text << in.rdbuf();
  Run(text.str(), commitAtEnd);
}

}  // namespace mav::db
