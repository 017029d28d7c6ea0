#pragma once
// Programs of a test run as another user: "nobody" with its own group and no other, through
// setpriv; local users made for a test; the test's own process acting as one of them. Only root
// may; tests skip without it.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace mav::test {

class Nobody {
public:
  Nobody() {
    const passwd* user = ::getpwnam("nobody");
    const struct group* group = ::getgrnam("nogroup");
    if (::geteuid() != 0 || !user || !group) return;
    uid = user->pw_uid;
    gid = group->gr_gid;
    // Nobody passes through to what the test gives it here.
    ::chmod(temp_.path().c_str(), 0711);
    available_ = true;
  }
  //! Whether programs can be run as nobody (root, and the user and group are there).
  bool Available() const { return available_; }
  //! The words that run the program after them as nobody.
  QStringList RunAs() const {
    return {"setpriv", "--reuid=" + QString::number(uid), "--regid=" + QString::number(gid), "--clear-groups"};
  }
  //! A folder of nobody's own, mode 0700 (its private folder of locks and sockets).
  std::string OwnFolder(const std::string& name) const {
    const std::string folder = temp_ / name;
    ::mkdir(folder.c_str(), 0700);
    (void)!::chown(folder.c_str(), uid, gid);
    return folder;
  }
  //! A folder of root's that nobody may pass through but not change.
  std::string RootFolder(const std::string& name, mode_t mode = 0755) const {
    const std::string folder = temp_ / name;
    ::mkdir(folder.c_str(), mode);
    ::chmod(folder.c_str(), mode);
    return folder;
  }

  //! A registry folder of root's whose machine settings nobody may not read, as an installation's
  //! are closed to a user outside its group: a copy of Source, or empty settings; the file.
  std::string ClosedMachineSettings(const std::string& Source = "") const {
    const std::string file = RootFolder("closed-registry") + "/HKLM.reg";
    if (Source.empty())
      std::ofstream(file) << "MAVREG 1\n[Software]\n";
    else
      std::filesystem::copy_file(Source, file, std::filesystem::copy_options::overwrite_existing);
    ::chmod(file.c_str(), 0640);
    return file;
  }
  //! The test's environment for a program run as nobody: the registry in RegistryFolder (nobody's
  //! own when empty) and nobody's own runtime folder.
  QProcessEnvironment Environment(const std::string& RegistryFolder = "") const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MAV_REGISTRY_DIR",
               QString::fromStdString(RegistryFolder.empty() ? OwnFolder("registry") : RegistryFolder));
    env.insert("MAV_RUNTIME_DIR", QString::fromStdString(OwnFolder("run")));
    return env;
  }

  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);

private:
  mavtest::TempDir temp_;
  bool available_ = false;
};

//! How a test's user has the test's group: listed as a member, beside a primary group of his own,
//! or as his primary group, listed nowhere (as "users" is on some systems).
enum class GroupWay { Listed, Primary };

//! A local user in a group, made for a test and removed with it (the group too when the test made
//! it).
class TestUser {
public:
  TestUser(const std::string& name, const std::string& group, GroupWay way = GroupWay::Listed)
      : name_(name), group_(group) {
    if (!::getgrnam(group.c_str())) madeGroup_ = Run("groupadd", {"--system", group});
    if (const struct group* entry = ::getgrnam(group.c_str())) {
      groupId = entry->gr_gid;
    } else {
      return;
    }
    std::vector<std::string> words = {"--no-create-home", "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin"};
    if (way == GroupWay::Listed)
      words.insert(words.end(), {"-G", group});
    else
      words.insert(words.end(), {"-N", "-g", group});
    words.push_back(name);
    made_ = Run("useradd", words);
    if (const passwd* entry = made_ ? ::getpwnam(name.c_str()) : nullptr) {
      uid = entry->pw_uid;
      gid = entry->pw_gid;
    }
  }
  ~TestUser() {
    if (made_) Run("userdel", {name_});
    if (madeGroup_) Run("groupdel", {group_});
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;
  bool Made() const { return made_ && uid != static_cast<uid_t>(-1); }
  const std::string& Name() const { return name_; }

  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  //! The group it was made in.
  gid_t groupId = static_cast<gid_t>(-1);

private:
  static bool Run(const char* program, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    return QProcess::execute(QString::fromLatin1(program), list) == 0;
  }
  std::string name_, group_;
  bool made_ = false, madeGroup_ = false;
};

//! The test's whole process (every thread) acts as the user, with its own and its test group, for
//! the life of the guard: what it makes is the user's, and the user's rights hold. Back to root at
//! the end.
class ActingAs {
public:
  explicit ActingAs(const TestUser& user) {
    saved_.resize(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    if (::getgroups(static_cast<int>(saved_.size()), saved_.data()) < 0) saved_.clear();
    savedGid_ = ::getegid();
    const gid_t groups[] = {user.gid, user.groupId};
    ok_ = ::setgroups(2, groups) == 0 && ::setegid(user.gid) == 0 && ::seteuid(user.uid) == 0;
  }
  ~ActingAs() {
    (void)!::seteuid(0);
    (void)!::setegid(savedGid_);
    (void)!::setgroups(saved_.size(), saved_.data());
  }
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  bool Ok() const { return ok_; }

private:
  std::vector<gid_t> saved_;
  gid_t savedGid_ = 0;
  bool ok_ = false;
};

}  // namespace mav::test
