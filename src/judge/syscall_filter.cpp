#include "syscall_filter.h"

#include <errno.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ranges>
#include <string_view>

namespace judge {
namespace {

// What a program could use to reach past its own process: another process's
// memory, the kernel's keyrings and loaders, new namespaces or mounts, and
// io_uring, whose operations a filter of system calls does not see.
constexpr std::string_view kRefused =
    "ptrace process_vm_readv process_vm_writev kcmp perf_event_open mount umount2 pivot_root "
    "chroot unshare setns keyctl add_key request_key bpf userfaultfd personality init_module "
    "finit_module delete_module kexec_load kexec_file_load reboot swapon swapoff acct "
    "quotactl open_by_handle_at name_to_handle_at fsopen fsmount fsconfig fspick move_mount "
    "open_tree mount_setattr iopl ioperm syslog io_uring_setup io_uring_enter "
    "io_uring_register pidfd_getfd process_madvise lookup_dcookie vhangup settimeofday "
    "clock_settime clock_adjtime adjtimex sethostname setdomainname";

constexpr scmp_datum_t kNewNamespaces[] = {CLONE_NEWUSER,  CLONE_NEWNS,  CLONE_NEWPID,
                                           CLONE_NEWNET,   CLONE_NEWIPC, CLONE_NEWUTS,
                                           CLONE_NEWCGROUP};

struct Release {
  void operator()(void* ctx) const { seccomp_release(ctx); }
};

}  // namespace

SyscallFilter SyscallFilter::compile(pid_t judge_pid, pid_t judge_group) {
  SyscallFilter compiled;
  compiled.error_ = compiled.build(judge_pid, judge_group);
  return compiled;
}

std::string SyscallFilter::build(pid_t judge_pid, pid_t judge_group) {
  std::unique_ptr<void, Release> ctx(seccomp_init(SCMP_ACT_ALLOW));
  if (!ctx) return "seccomp_init failed";
  // A tree of the rules rather than a list: a program's every call passes it.
  seccomp_attr_set(ctx.get(), SCMP_FLTATR_CTL_OPTIMIZE, 2);
  const auto refuse = SCMP_ACT_ERRNO(EPERM);
  int failed = 0;
  auto rule = [&](int call, unsigned count, const scmp_arg_cmp* args) {
    if (call == __NR_SCMP_ERROR) return;  // not on this architecture
    if (const int r = seccomp_rule_add_array(ctx.get(), refuse, call, count, args);
        r < 0 && !failed)
      failed = r;
  };
  for (const auto name : std::views::split(kRefused, ' '))
    rule(seccomp_syscall_resolve_name(std::string(std::string_view(name)).c_str()), 0, nullptr);

  // Only local sockets: no network even where a network namespace was refused.
  const scmp_arg_cmp not_local = SCMP_A0(SCMP_CMP_NE, AF_UNIX);
  rule(SCMP_SYS(socket), 1, &not_local);
  // clone with new namespaces is refused; clone3 hides its flags in memory a
  // filter cannot read, so it is refused whole and the C library falls back
  // to clone.
  for (scmp_datum_t flag : kNewNamespaces) {
    const scmp_arg_cmp has = SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag);
    rule(SCMP_SYS(clone), 1, &has);
  }
  if (const int r = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
      r < 0 && !failed)
    failed = r;
  // A process made non-dumpable stays so.
  const scmp_arg_cmp dumpable = SCMP_A0(SCMP_CMP_EQ, PR_SET_DUMPABLE);
  rule(SCMP_SYS(prctl), 1, &dumpable);

  // No signal to the judge, its group, or every process the account has.
  // A pid is an int: compare the argument's low 32 bits only.
  for (const pid_t target : {judge_pid, -judge_group, -1}) {
    const scmp_arg_cmp to = {0, SCMP_CMP_MASKED_EQ, 0xffffffff,
                             static_cast<scmp_datum_t>(static_cast<std::uint32_t>(target))};
    for (int call : {SCMP_SYS(kill), SCMP_SYS(tkill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo),
                     SCMP_SYS(rt_tgsigqueueinfo), SCMP_SYS(pidfd_open)})
      rule(call, 1, &to);
  }
  if (failed) return std::string("seccomp rule: ") + std::strerror(-failed);
  std::size_t size = 0;
  if (const int r = seccomp_export_bpf_mem(ctx.get(), nullptr, &size); r < 0)
    return std::string("seccomp_export_bpf_mem: ") + std::strerror(-r);
  program_.resize(size / sizeof(sock_filter));
  if (const int r = seccomp_export_bpf_mem(ctx.get(), program_.data(), &size); r < 0)
    return std::string("seccomp_export_bpf_mem: ") + std::strerror(-r);
  return {};
}

std::string SyscallFilter::install() const {
  if (!error_.empty()) return error_;
  if (program_.empty() || program_.size() > BPF_MAXINSNS) return "no system call filter compiled";
  const sock_fprog prog{.len = static_cast<unsigned short>(program_.size()),
                        .filter = const_cast<sock_filter*>(program_.data())};
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0)
    return std::string("seccomp: ") + std::strerror(errno);
  return {};
}

}  // namespace judge
