#include "platform/os/ProcessStart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/SysUtils.h"

namespace os {
namespace {

using test::TTempFolder;

// A script that writes its arguments one per line, its session id, whether
// it leads that session, and its folder.
std::string ArgsScript(const TTempFolder& dir) {
  std::string f = dir.Write("args.sh",
                            "#!/bin/sh\n"
                            "out=\"$1\"; shift\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                            "ps -o sid= -p $$ | tr -d ' ' >> \"$out\"\n"
                            "echo $$ >> \"$out\"\n"
                            "pwd >> \"$out\"\n");
  ::chmod(f.c_str(), 0755);
  return f;
}

TEST(ProcessStart, ArgumentsReachTheProgramAsTheyStand) {
  TTempFolder dir;
  const std::string script = ArgsScript(dir);
  TStartOptions o;
  o.Reap = false;
  o.WorkingDirectory = dir.Path();
  pid_t pid = StartProcess({script, dir.File("out"), "/Service=srvComun0", "/at=\"1/2/2026 10:00:00\"",
                            "$(touch hacked); rm -rf x", "a b\tc", "*"},
                           o);
  ASSERT_EQ(WaitForProcess(pid), 0);
  const std::string pidText = std::to_string(pid);
  EXPECT_EQ(dir.Read("out"), "/Service=srvComun0\n/at=\"1/2/2026 10:00:00\"\n$(touch hacked); rm -rf x\na b\tc\n*\n" +
                                 pidText + "\n" + pidText + "\n" + dir.Path() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("hacked")));
}

TEST(ProcessStart, ChildStartsWithSignalsUnblocked) {
  // The caller blocks SIGTERM (as a service waiting for it does); the child
  // must still end on it.
  sigset_t s, old;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &s, &old);
  TStartOptions o;
  o.Reap = false;
  pid_t pid = StartProcess({"/bin/sleep", "30"}, o);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForProcess(pid), 128 + SIGTERM);
}

TEST(ProcessStart, FailuresRaiseWithTheReason) {
  TTempFolder dir;
  struct Row {
    std::vector<std::string> argv;
    std::string folder;
  };
  const Row rows[] = {{{dir.File("missing")}, ""}, {{"/bin/true"}, dir.File("no-folder")}};
  for (const Row& r : rows) {
    TStartOptions o;
    o.WorkingDirectory = r.folder;
    EXPECT_THAT([&] { StartProcess(r.argv, o); },
                ::testing::ThrowsMessage<rtl::EOSError>(
                    ::testing::StrEq("No se pudo ejecutar \"" + r.argv[0] + "\": No such file or directory")))
        << r.argv[0];
  }
  EXPECT_THAT([] { StartProcess({}); },
              ::testing::ThrowsMessage<rtl::EArgumentException>(::testing::StrEq("No program to start")));
}

TEST(ProcessStart, RunProcessOutputGivesStdoutAndStatus) {
  int status = -1;
  EXPECT_EQ(RunProcessOutput({"/bin/echo", "uno", "dos"}, status), "uno dos\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunProcessOutput({"/bin/sh", "-c", "printf abcdef; exit 3"}, status, 4), "abcd");
  EXPECT_EQ(status, 3);
}

}  // namespace
}  // namespace os
