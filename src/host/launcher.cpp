// Starts a Tessark program inside Debian's own python3.14 executable, which
// then loads the program's module and runs it. The module lies beside this
// launcher in the build, and in the library directory's tessark/ when
// installed. In the portable bundle, which starts its programs through its own
// dynamic loader, the launcher starts the bundle's python3.14 the same way.
// exec keeps the process: its id, its standard streams, its parent. The game's
// launcher instead stays as the game's parent, to start its window again
// where the learner was should a program end it (supervisor.h).

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef TESSARK_SUPERVISED
#include "supervisor.h"
#endif

namespace {

// Run by the interpreter as its command. It puts back the signal
// dispositions that python3.14 changed, so that the program starts as an
// embedding program that installs no handlers would: Ctrl+C and a closed pipe
// end it unless it was started with them ignored. Then it loads the module
// and hands it the program's own arguments. Everything it binds is local to a
// function that it removes, so __main__ stays bare.
//   python3.14 -c BOOTSTRAP MODULE "SIGNALS LEFT AT DEFAULT" ARGV...
constexpr const char* kBootstrap = R"py(
def _boot():
    del globals()["_boot"]
    import sys, _imp, _signal
    if _signal.getsignal(_signal.SIGINT) is _signal.default_int_handler:
        _signal.signal(_signal.SIGINT, _signal.SIG_DFL)
    for name in sys.argv[2].split():
        _signal.signal(getattr(_signal, name), _signal.SIG_DFL)
    class program_file:
        name = "_tessark_program"
        origin = sys.argv[1]
    program = _imp.create_dynamic(program_file)
    del sys.modules[program_file.name]
    arguments = sys.argv[3:]
    sys.argv = [""]
    program.run(arguments)
_boot()
)py";

// python3.14 ignores these whatever they were; the bootstrap puts back those
// that were at their default.
std::string signals_at_default() {
  std::string names;
  for (const auto& [number, name] :
       {std::pair{SIGPIPE, "SIGPIPE"}, std::pair{SIGXFSZ, "SIGXFSZ"}}) {
    struct sigaction now {};
    if (sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
      names += names.empty() ? name : std::string(" ") + name;
  }
  return names;
}

[[noreturn]] void incomplete(const std::filesystem::path& missing) {
  std::fprintf(stderr, "%s: this bundle is incomplete: %s is missing\n",
               program_invocation_short_name, missing.lexically_normal().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code failed;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) {
    std::fprintf(stderr, "%s: cannot find its own file: %s\n", program_invocation_short_name,
                 failed.message().c_str());
    return 127;
  }
  // Started through the bundle's loader, this process's file is that loader,
  // lib/ld-linux-x86-64.so.2, and the bundle is the directory above it.
  const bool in_bundle = self.filename().string().starts_with("ld-linux");
  const auto bundle = self.parent_path().parent_path();
  const auto programs = in_bundle ? bundle / "bin" : self.parent_path();
  const std::filesystem::path python =
      in_bundle ? programs / std::filesystem::path(TESSARK_PYTHON).filename() : TESSARK_PYTHON;

  std::filesystem::path module;
  for (const auto& dir : {programs, programs / TESSARK_MODULE_DIR}) {
    if (std::filesystem::exists(dir / TESSARK_PROGRAM_MODULE, failed)) {
      module = dir / TESSARK_PROGRAM_MODULE;
      break;
    }
  }
  if (in_bundle) {
    // Said in one line here, rather than in the interpreter's fatal-error
    // report or the loader's message.
    const auto stdlib = bundle / "lib" / python.filename();
    for (const auto& needed : {python, stdlib / "encodings", stdlib / "lib-dynload"})
      if (!std::filesystem::exists(needed, failed)) incomplete(needed);
    if (module.empty()) incomplete(programs / TESSARK_MODULE_DIR / TESSARK_PROGRAM_MODULE);
  } else if (module.empty()) {
    std::fprintf(stderr, "%s: cannot find %s beside it or in %s\n", program_invocation_short_name,
                 TESSARK_PROGRAM_MODULE, (programs / TESSARK_MODULE_DIR).c_str());
    return 127;
  }

  const std::string library_path = (bundle / "lib").string();
  const std::string at_default = signals_at_default();
  std::vector<const char*> args;
  if (in_bundle) {
    // The bundle's own libraries only, whatever LD_LIBRARY_PATH says.
    args = {self.c_str(),         "--inhibit-cache", "--library-path",
            library_path.c_str(), "--argv0",         python.c_str()};
  }
  for (const char* arg : {python.c_str(), "-I", "-X", "utf8", "-c", kBootstrap})
    args.push_back(arg);
  args.push_back(module.c_str());
  args.push_back(at_default.c_str());
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  const char* started = in_bundle ? self.c_str() : python.c_str();
#ifdef TESSARK_SUPERVISED
  return host::Supervisor::run(started, const_cast<char* const*>(args.data()));
#else
  ::execv(started, const_cast<char* const*>(args.data()));
  std::fprintf(stderr, "%s: cannot start %s: %s\n", program_invocation_short_name, python.c_str(),
               std::strerror(errno));
  return 127;
#endif
}
