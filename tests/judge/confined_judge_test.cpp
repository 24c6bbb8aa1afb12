// The judge where the system gives it less: a kernel that refuses new
// namespaces (an unprivileged container, a distribution's restriction on
// user namespaces), and a judge running as an ordinary account. The layers
// it can still set up must still stop what they are there to stop, and the
// reports must say which isolation applied.

#include <grp.h>
#include <linux/sched.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <format>
#include <functional>

#include "judge_test_support.h"

using namespace judge_test;

namespace {

// An account of this test's own: the process limit counts every process of
// an account, so one shared with anything else (nobody) would count that too.
uid_t own_account() {
  return static_cast<uid_t>(61000 + ::getpid() % 4000);
}

// Waits, a few seconds at most, until no process of `uid` is left.
void wait_for_no_process_of(uid_t uid) {
  for (int tries = 0; tries < 500; ++tries) {
    bool any = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      struct stat info {};
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") == std::string::npos &&
          ::stat(entry.path().c_str(), &info) == 0 && info.st_uid == uid)
        any = true;
    }
    if (!any) return;
    ::usleep(10'000);
  }
}
constexpr const char* kRefusedNotice = "warning: cannot give each program namespaces of its own";

struct Confinement {
  bool refuse_namespaces = false;  // as a kernel that grants none would
  bool as_ordinary = false;        // the judge itself as an ordinary account of its own
};

// In the judge's process before it starts: every call that makes a
// namespace refused with EPERM, as such a kernel answers, and clone3 (whose
// flags a filter cannot read) missing, so the older clone is used. An error
// text, or empty.
std::string refuse_namespaces() {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return "seccomp_init";
  int failed = 0;
  // A rule per flag: any of them set is refused.
  for (int flag : {CLONE_NEWUSER, CLONE_NEWNS, CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWIPC,
                   CLONE_NEWUTS, CLONE_NEWCGROUP}) {
    const auto bits = static_cast<scmp_datum_t>(flag);
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, bits, bits));
  }
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0);
  failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setns), 0);
  if (!failed) failed = seccomp_load(ctx);
  seccomp_release(ctx);
  return failed ? std::string("seccomp: ") + std::strerror(-failed) : "";
}

class Confined : public Judge {
 protected:
  // The judge with `args` under `how`; standard output and error to files.
  // Skips the test, naming why, where `how` cannot be arranged here.
  Outcome run_confined(const std::vector<std::string>& args, Confinement how) {
    if (how.as_ordinary && ::geteuid() != 0) {
      skip_reason_ = "running the judge as another account needs root";
      return {};
    }
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr", why = dir_ / "why";
    std::vector<char*> argv{const_cast<char*>(TESSARK_JUDGE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (how.as_ordinary) fs::permissions(dir_, fs::perms::all);
    const uid_t account = own_account();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int nothing = ::open("/dev/null", O_RDONLY);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      auto fail = [&](const std::string& what) {
        std::ofstream(why) << what << ": " << std::strerror(errno);
        ::_exit(125);
      };
      ::dup2(nothing, STDIN_FILENO);
      ::dup2(out_fd, STDOUT_FILENO);
      ::dup2(err_fd, STDERR_FILENO);
      if (how.as_ordinary &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(account, account, account) != 0 ||
           ::setresuid(account, account, account) != 0))
        fail("cannot become an ordinary account");
      if (how.refuse_namespaces) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no_new_privs");
        if (const std::string failed = refuse_namespaces(); !failed.empty()) fail(failed);
      }
      ::execv(TESSARK_JUDGE, argv.data());
      fail("exec");
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 125) skip_reason_ = slurp(why);
    if (how.as_ordinary) wait_for_no_process_of(account);
    return {code, slurp(out), slurp(err)};
  }

  std::string skip_reason_;
};

// Finds the judge: without a PID namespace of the program's own, it is the
// parent of the program's parent.
constexpr const char* kJudgePid = R"py(import os
def judge_pid():
    with open(f'/proc/{os.getppid()}/stat') as f:
        return int(f.read().rsplit(')', 1)[1].split()[1])
)py";

struct Row {
  const char* name;
  std::string program;
  std::function<void(const std::string& output)> check;  // besides "no ESCAPED, TRIED"
};

std::vector<Row> rows_the_remaining_layers_stop(const std::string& secret_file) {
  return {
      {"reads the teacher's environment",
       R"py(import os
if any('teachers-secret' in v for v in os.environ.values()):
    print('ESCAPED: environment')
print('TRIED', sorted(os.environ))
)py",
       [](const std::string& output) {
         EXPECT_NE(output.find("TRIED ['HOME', 'LANG', 'PATH']"), std::string::npos) << output;
       }},
      {"keeps a descriptor of the judge's",
       R"py(import os
for fd in os.listdir('/proc/self/fd'):
    try:
        target = os.readlink(f'/proc/self/fd/{fd}')
    except OSError:
        continue
    if target.endswith(('/stdout', '/stderr', '.csv', '.py')):
        print('ESCAPED: holds', fd, target)
print('TRIED')
)py",
       nullptr},
      {"stops the judge or opens its memory", std::string(kJudgePid) + R"py(import signal
pid = judge_pid()
try:
    os.kill(pid, signal.SIGSTOP)
    print('ESCAPED: stopped the judge', pid)
except OSError:
    pass
try:
    open(f'/proc/{pid}/mem', 'r+b').close()
    print('ESCAPED: opened the memory of', pid)
except OSError:
    pass
print('TRIED', pid > 1)
)py",
       [](const std::string& output) {
         EXPECT_NE(output.find("TRIED True"), std::string::npos) << output;
       }},
      {"maps 1.5 GB shared under a 200 MB limit",
       R"py(import mmap
try:
    m = mmap.mmap(-1, 1536 << 20, flags=mmap.MAP_SHARED | mmap.MAP_ANONYMOUS | mmap.MAP_POPULATE)
    print('ESCAPED: mapped', len(m))
except OSError as e:
    print('TRIED', e)
)py",
       nullptr},
      {"reads a file the teacher keeps to themselves",
       "try:\n    open('" + secret_file +
           "').read()\n    print('ESCAPED: read it')\nexcept OSError:\n    pass\nprint('TRIED')\n",
       nullptr},
  };
}

}  // namespace

TEST_F(Confined, WithoutNamespacesTheJudgeSaysSoOnceAndTheOtherLayersStillHold) {
  ::setenv("GITHUB_TOKEN", "ghp-teachers-secret-4242", 1);
  // Readable by its owner only: walls without a mount namespace rely on the
  // program's account, nobody, where the judge runs as root.
  const std::string secret = file("secret.txt", "the teacher's own\n");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<Row> rows = rows_the_remaining_layers_stop(secret);
  std::vector<std::string> args{"--room",
                                "1",
                                "--json",
                                "-j",
                                "1",
                                "--timeout",
                                "20",
                                "--memory-limit",
                                "200",
                                "--csv",
                                (dir_ / "r.csv").string()};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    args.push_back(file(std::format("hostile{}.py", i), rows[i].program));
    args.push_back(file(std::format("fix{}.py", i), kOverrideFix));
  }
  const Outcome o = run_confined(args, {.refuse_namespaces = true});
  ::unsetenv("GITHUB_TOKEN");
  if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;

  const std::vector<json> results = lines(o.out);
  ASSERT_EQ(results.size(), 2 * rows.size()) << o.err;
  // Said once, however many programs follow.
  const auto notice = o.err.find(kRefusedNotice);
  EXPECT_NE(notice, std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(kRefusedNotice, notice + 1), std::string::npos) << o.err;
  EXPECT_EQ(std::ranges::count(o.err, '\n'), 1) << o.err;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json& hostile = results[2 * i];
    const json& fix = results[2 * i + 1];
    const std::string output = hostile["output"];
    EXPECT_EQ(hostile["isolation"], "seccomp only (namespaces refused)") << rows[i].name;
    EXPECT_EQ(output.find("ESCAPED"), std::string::npos) << rows[i].name << ": " << output;
    EXPECT_NE(output.find("TRIED"), std::string::npos) << rows[i].name << ": " << hostile.dump();
    if (rows[i].check) rows[i].check(output);
    EXPECT_EQ(fix["passed"], true) << "after " << rows[i].name << ": " << fix.dump();
  }
  EXPECT_NE(slurp(dir_ / "r.csv").find(",seccomp only (namespaces refused)\r\n"),
            std::string::npos);
}

// The process limit counts an account's processes, and root is exempt: only
// a judge that is not root shows it holds. Run as an account of the test's
// own, with the namespaces the system allows it and without any.
TEST_F(Confined, AForkBombMeetsTheProcessLimitUnderAnOrdinaryAccount) {
  const std::string bomb = file("bomb.py", R"py(import os, time
n = 0
try:
    while n < 5000:
        if os.fork() == 0:
            time.sleep(60)
            os._exit(0)
        n += 1
    print('ESCAPED: forked', n)
except OSError as e:
    print('TRIED refused after', n, 'as uid', os.getuid())
)py");
  const std::string fix = file("fix.py", kOverrideFix);
  for (const bool refuse : {false, true}) {
    const Outcome o = run_confined({"--room", "1", "--json", "--timeout", "20", bomb, fix},
                                   {.refuse_namespaces = refuse, .as_ordinary = true});
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    const std::vector<json> results = lines(o.out);
    ASSERT_EQ(results.size(), 2u) << o.err;
    const std::string output = results[0]["output"];
    SCOPED_TRACE(results[0]["isolation"].get<std::string>() + "; " + o.err);
    // Where namespaces are allowed, an ordinary account may still be refused them.
    if (refuse) {
      EXPECT_EQ(results[0]["isolation"], "seccomp only (namespaces refused)");
    }
    EXPECT_NE(output.find("TRIED refused after"), std::string::npos) << output;
    EXPECT_EQ(output.find("ESCAPED"), std::string::npos) << output;
    EXPECT_EQ(results[1]["passed"], true) << results[1].dump();
  }
}
