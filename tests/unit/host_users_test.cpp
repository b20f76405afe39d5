// The owner check of the tools against a user database of the test's own.
//
// This file defines getpwuid, getgrgid and their re-entrant forms: the test
// executable's own definitions come before the C library's, so every call in
// the process lands here. While a test holds a `FakeUsers` they answer from
// its tables; otherwise they pass the call on to the C library.
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/host.hpp"
#include "shell_support.hpp"

namespace {

struct FakeUsers {
  struct User {
    std::string name;
    gid_t gid;
  };
  struct Group {
    std::string name;
    std::vector<std::string> members;
  };
  std::map<uid_t, User> users;
  std::map<gid_t, Group> groups;
  // Runs inside every group lookup: a lookup of another thread landing there.
  std::function<void()> meanwhile;

  FakeUsers();
  ~FakeUsers();
  FakeUsers(const FakeUsers&) = delete;
  FakeUsers& operator=(const FakeUsers&) = delete;
};

std::atomic<FakeUsers*> active{nullptr};
FakeUsers::FakeUsers() { active = this; }
FakeUsers::~FakeUsers() { active = nullptr; }

template <class F>
F c_library(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Copies `text` into the caller's buffer at `at`; null when it does not fit.
char* put(const std::string& text, char* buf, std::size_t len, std::size_t& at) {
  if (at + text.size() + 1 > len) return nullptr;
  char* out = buf + at;
  std::memcpy(out, text.c_str(), text.size() + 1);
  at += text.size() + 1;
  return out;
}

}  // namespace

extern "C" {

// The plain calls answer in one static record each, as the C library's do.
passwd* getpwuid(uid_t uid) {
  FakeUsers* db = active;
  if (!db) return c_library<passwd* (*)(uid_t)>("getpwuid")(uid);
  static passwd record;
  static std::string name;
  auto it = db->users.find(uid);
  if (it == db->users.end()) return nullptr;
  name = it->second.name;
  record = passwd{};
  record.pw_name = name.data();
  record.pw_uid = uid;
  record.pw_gid = it->second.gid;
  return &record;
}

group* getgrgid(gid_t gid) {
  FakeUsers* db = active;
  if (!db) return c_library<group* (*)(gid_t)>("getgrgid")(gid);
  if (db->meanwhile) db->meanwhile();
  static group record;
  static std::string name;
  static std::vector<std::string> members;
  static std::vector<char*> list;
  auto it = db->groups.find(gid);
  if (it == db->groups.end()) return nullptr;
  name = it->second.name;
  members = it->second.members;
  list.clear();
  for (auto& m : members) list.push_back(m.data());
  list.push_back(nullptr);
  record = group{};
  record.gr_name = name.data();
  record.gr_gid = gid;
  record.gr_mem = list.data();
  return &record;
}

int getpwuid_r(uid_t uid, passwd* out, char* buf, size_t len, passwd** result) {
  FakeUsers* db = active;
  if (!db) return c_library<decltype(&getpwuid_r)>("getpwuid_r")(uid, out, buf, len, result);
  *result = nullptr;
  auto it = db->users.find(uid);
  if (it == db->users.end()) return 0;
  std::size_t at = 0;
  *out = passwd{};
  out->pw_name = put(it->second.name, buf, len, at);
  if (!out->pw_name) return ERANGE;
  out->pw_uid = uid;
  out->pw_gid = it->second.gid;
  *result = out;
  return 0;
}

int getgrgid_r(gid_t gid, group* out, char* buf, size_t len, group** result) {
  FakeUsers* db = active;
  if (!db) return c_library<decltype(&getgrgid_r)>("getgrgid_r")(gid, out, buf, len, result);
  if (db->meanwhile) db->meanwhile();
  *result = nullptr;
  auto it = db->groups.find(gid);
  if (it == db->groups.end()) return 0;
  const auto& members = it->second.members;
  // The member list first (pointers, aligned), then the texts.
  const std::size_t list_bytes = (members.size() + 1) * sizeof(char*);
  const std::size_t skew = reinterpret_cast<std::uintptr_t>(buf) % alignof(char*);
  std::size_t at = skew ? alignof(char*) - skew : 0;
  if (at + list_bytes > len) return ERANGE;
  auto** list = reinterpret_cast<char**>(buf + at);
  at += list_bytes;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!(list[i] = put(members[i], buf, len, at))) return ERANGE;
  }
  list[members.size()] = nullptr;
  *out = group{};
  if (!(out->gr_name = put(it->second.name, buf, len, at))) return ERANGE;
  out->gr_gid = gid;
  out->gr_mem = list;
  *result = out;
  return 0;
}

}  // extern "C"

namespace {

namespace desktop = sorvane::platform::linux::desktop;

TEST(ToolOwners, TheUsersOwnGroupWhateverOtherThreadsLookUp) {
  shell_test::TempDir dir;
  const auto folder = dir / "bin";
  std::filesystem::create_directories(folder);
  shell_test::write_file(folder / "tool", "#!/bin/sh\n");
  ::chmod((folder / "tool").c_str(), 0755);
  // A folder its group can write (the default under umask 002), of a group other than root's.
  ::chmod(folder.c_str(), 0775);
  const uid_t me = ::geteuid();
  gid_t own = ::getegid();
  if (own == 0) {
    own = 4242;
    ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), own), 0);
  }
  const uid_t other = me + 1;
  const std::string long_name(3000, 'n');  // more than the first buffer holds
  struct Case {
    std::string what, user, group;
    std::vector<std::string> members;
    bool allowed;
  };
  const Case cases[] = {
      {"the user's private group", "tester", "tester", {}, true},
      {"a private group with a long name", long_name, long_name, {}, true},
      {"a group named otherwise", "tester", "staff", {}, false},
      {"a group with members", "tester", "tester", {"eve"}, false},
  };
  for (const auto& c : cases) {
    FakeUsers users;
    users.users = {{me, {c.user, own}}, {other, {"someone-else", own + 1}}};
    users.groups = {{own, {c.group, c.members}}};
    // Another tool starting on another thread looks up another user meanwhile.
    users.meanwhile = [&] { (void)::getpwuid(other); };
    const auto checked = desktop::check_tool(folder / "tool");
    if (c.allowed) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
    } else {
      EXPECT_EQ(checked ? "" : checked.error(), "refusing to run " + (folder / "tool").string() + ": the folder " +
                                          folder.string() + " can be written by its group")
          << c.what;
    }
  }
}

}  // namespace
