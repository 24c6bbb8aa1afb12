// tessark-judge: the game's verdicts from a shell, for teachers grading
// solutions, players who prefer their own editor, and tests.
//
//   tessark-judge --rooms                     the catalogue as JSON
//   tessark-judge --room N [--json] FILE...   run each file for room N (1-based)

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "display.h"
#include "rooms.h"

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr int kUsageError = 2;

// Writes straight to a file descriptor; the judge's results go through one.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      const ssize_t wrote = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
      if (wrote <= 0) break;
      done += wrote;
    }
    return done;
  }

 private:
  int fd_;
};

// The judge's own output keeps standard output to itself: the interpreter's
// standard output is pointed at standard error, so that a thread a program
// left running cannot write into the JSON stream after its run.
void keep_stdout_for_results() {
  const int results = ::dup(STDOUT_FILENO);
  if (results < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return;
  static FdBuf buffer(results);
  std::cout.rdbuf(&buffer);
}

[[noreturn]] void finish(int status) {
  // No interpreter finalisation and no static destructors: a background
  // import may still hold the interpreter.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "tessark-judge: " << message << "\n";
  finish(kUsageError);
}

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char c = byte(i);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else
      return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    const bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string read_program(const std::string& path) {
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) usage_error("cannot read standard input");
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) usage_error("cannot read " + path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) usage_error("cannot read " + path);
    text = buffer.str();
  }
  if (!valid_utf8(text))
    usage_error((path == "-" ? "standard input" : path) + " is not UTF-8 text");
  return text;
}

const char* measure_name(rooms::MeasureKind m) {
  switch (m) {
    case rooms::MeasureKind::time:
      return "time";
    case rooms::MeasureKind::memory:
      return "memory";
    case rooms::MeasureKind::both:
      return "both";
  }
  return "time";
}

ordered_json names_or_null(const std::optional<std::vector<std::string>>& names) {
  if (!names || names->empty()) return nullptr;
  return *names;
}

ordered_json catalogue_json() {
  ordered_json rooms = ordered_json::array();
  std::size_t position = 0;
  for (const rooms::Room& room : rooms::ROOMS) {
    ordered_json r;
    r["position"] = ++position;
    std::visit([&](const auto& id) { r["id"] = id; }, room.id);
    r["title"] = room.title;
    r["flavor"] = room.flavor;
    r["code"] = room.code;
    r["hint1"] = room.hint1;
    r["hint2"] = room.hint2;
    r["measure"] = measure_name(room.measure);
    r["threshold"] = room.threshold;
    r["memory_threshold"] = room.memory_threshold;
    r["broken_label"] = room.broken_label;
    r["fixed_label"] = room.fixed_label;
    r["expected_output"] = room.expected_output;
    r["required_calls"] = names_or_null(room.required_calls);
    r["required_yields"] = names_or_null(room.required_yields);
    r["required_subclass"] = room.required_subclass && !room.required_subclass->empty()
                                 ? ordered_json(*room.required_subclass)
                                 : ordered_json(nullptr);
    if (room.locked_fns && !room.locked_fns->empty()) {
      ordered_json names = ordered_json::array();
      for (const auto& entry : *room.locked_fns) names.push_back(entry.first);
      r["locked_fns"] = names;
    } else {
      r["locked_fns"] = nullptr;
    }
    rooms.push_back(std::move(r));
  }
  return rooms;
}

ordered_json result_json(const rooms::RunResult& result) {
  ordered_json r;
  r["output"] = result.output;
  r["error"] = result.error ? ordered_json(*result.error) : ordered_json(nullptr);
  r["elapsed"] = result.elapsed;
  r["peak_memory_mb"] = result.peak_memory_mb;
  r["passed"] = result.passed;
  r["failure_reason"] = result.failure_reason;
  r["tamper_warning"] = result.tamper_warning;
  return r;
}

std::string trimmed(const std::string& text) {
  const char* blank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blank);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// What the window shows after the run: verdict, figure, console, warning.
void print_screen(const rooms::Room& room, const rooms::RunResult& result) {
  std::cout << rooms::verdict_text(result) << "\n" << rooms::metric_text(room, result) << "\n";
  const std::string console = trimmed(result.error ? *result.error : result.output);
  if (!console.empty()) std::cout << console << "\n";
  if (rooms::shows_tamper_warning(result)) std::cout << result.tamper_warning << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  keep_stdout_for_results();
  CLI::App app{"Runs Tessark programs headlessly and prints the game's verdicts.", "tessark-judge"};
  bool list_rooms = false, as_json = false;
  std::optional<std::size_t> room_position;
  std::vector<std::string> files;
  auto* rooms_flag = app.add_flag("--rooms", list_rooms, "Print the catalogue as one JSON array");
  auto* room_option = app.add_option("--room", room_position, "Room position, from 1");
  app.add_flag("--json", as_json, "One JSON object per file per line")->needs(room_option);
  app.add_option("files", files, "Program files, - for standard input")->needs(room_option);
  rooms_flag->excludes(room_option);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::cout << app.help();
    finish(0);
  } catch (const CLI::ParseError& e) {
    usage_error(e.what());
  }

  if (list_rooms) {
    std::cout << catalogue_json().dump(2) << "\n";
    finish(0);
  }
  if (!room_position) usage_error("give --rooms, or --room N with one or more files");
  if (*room_position < 1 || *room_position > rooms::ROOMS.size())
    usage_error("no room " + std::to_string(*room_position) + " (rooms are 1 to " +
                std::to_string(rooms::ROOMS.size()) + ")");
  if (files.empty()) usage_error("--room needs one or more files");
  if (std::count(files.begin(), files.end(), "-") > 1)
    usage_error("standard input can be read once");

  // Every file is read and checked before the first run, so a bad file
  // leaves no partial output behind.
  std::vector<std::string> programs;
  for (const auto& path : files) programs.push_back(read_program(path));

  const rooms::Room& room = rooms::ROOMS[*room_position - 1];
  bool all_passed = true;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    rooms::RunResult result = rooms::run_room(room, programs[i]);
    all_passed = all_passed && result.passed;
    if (as_json) {
      std::cout << result_json(result).dump(-1, ' ', false,
                                            nlohmann::json::error_handler_t::replace)
                << std::endl;
    } else {
      if (programs.size() > 1) std::cout << (i ? "\n" : "") << "== " << files[i] << "\n";
      print_screen(room, result);
      std::cout.flush();
    }
  }
  finish(all_passed ? 0 : 1);
}
