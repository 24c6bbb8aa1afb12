#include "file_view.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/mount.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace judge {
namespace {

std::string failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool is_under(const std::string& path, const std::string& folder) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() &&
                            (folder.ends_with('/') || path[folder.size()] == '/'));
}

// Mount points as this process sees them, in mount order; octal escapes
// (\040 for a space) decoded.
std::vector<std::string> mount_points() {
  std::vector<std::string> points;
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    std::string decoded;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    points.push_back(decoded);
  }
  return points;
}

bool set_read_only(const std::string& point, unsigned flags) {
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY;
  return ::syscall(SYS_mount_setattr, AT_FDCWD, point.c_str(), flags, &attr, sizeof attr) == 0;
}

// Folders that hold the system itself: never masked, whatever a submission's
// path says.
bool is_system_folder(const std::string& path) {
  for (const char* top : {"/", "/usr", "/lib", "/lib64", "/bin", "/sbin", "/etc", "/proc", "/dev",
                          "/sys", "/var", "/opt", "/run"})
    if (is_under(top, path)) return true;
  return false;
}

std::string mask(const std::string& folder, const std::vector<std::string>& needed) {
  // The needed folders under this one, held open to be bound back over the mask.
  std::vector<std::pair<std::string, int>> kept;
  for (const std::string& n : needed)
    if (is_under(n, folder))
      if (const int fd = ::open(n.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        kept.emplace_back(n, fd);
  if (::mount("tessark-hidden", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=1m,mode=755") != 0)
    return failed("mask " + folder);
  std::string error;
  for (const auto& [path, fd] : kept) {
    std::error_code ignored;
    fs::create_directories(path, ignored);
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    if (error.empty() &&
        ::mount(source.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      error = failed("keep " + path);
    ::close(fd);
  }
  return error;
}

}  // namespace

std::string FileView::make(const std::vector<std::string>& hidden,
                           const std::vector<std::string>& needed) {
  // Nothing done here may reach the judge's own mount namespace. Inside a
  // chroot "/" is no mount of its own: make every mount in view private.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (errno != EINVAL) return failed("make the mounts private");
    for (const std::string& point : mount_points())
      if (::mount(nullptr, point.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("make " + point + " private");
  }

  // The outermost first, and nothing under a folder already masked.
  std::vector<std::string> folders;
  for (const std::string& h : hidden) {
    std::error_code err;
    if (!is_system_folder(h) && fs::is_directory(h, err)) folders.push_back(h);
  }
  std::ranges::sort(folders);
  std::vector<std::string> masked;
  for (const std::string& f : folders) {
    if (std::ranges::any_of(masked, [&](const std::string& m) { return is_under(f, m); })) continue;
    if (std::string error = mask(f, needed); !error.empty()) return error;
    masked.push_back(f);
  }

  // Read-only everywhere: every mount, the masks included, recursively.
  for (const std::string& point : mount_points())
    if (!set_read_only(point, AT_RECURSIVE) && errno != EINVAL && errno != ENOENT &&
        errno != EACCES)
      return failed("make " + point + " read-only");

  // Then the writable places of the program's own, and its PID namespace's /proc.
  std::string tmp_options = std::string(kTmpSize) + ",mode=1777";
  if (::mount("tessark-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, tmp_options.c_str()) != 0)
    return failed("mount /tmp");
  std::error_code err;
  if (fs::is_directory("/dev/shm", err) &&
      ::mount("tessark-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, tmp_options.c_str()) != 0)
    return failed("mount /dev/shm");
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    return failed("mount /proc");
  return {};
}

}  // namespace judge
