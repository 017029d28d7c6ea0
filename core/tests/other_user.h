#pragma once
// Programs of a test run as another user: "nobody" with its own group and no other, through
// setpriv. Only root may; tests skip without it.
#include <QProcessEnvironment>
#include <QStringList>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace mav::test
