// tessark-judge as a teacher uses it: the catalogue, verdicts per file, and
// exit statuses, driven through the real binary.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

class Judge : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tessark-judge-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  Outcome run(const std::string& args, const std::string& input = "") {
    const std::string in = file("stdin", input);
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const std::string command = std::string("'") + TESSARK_JUDGE + "' " + args + " <'" + in +
                                "' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  }

  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::vector<json> lines(const std::string& out) {
    std::vector<json> objects;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) objects.push_back(json::parse(line));
    return objects;
  }

  fs::path dir_;
};

const char* kOverrideFix = R"py(class Door:
    def open(self):
        raise NotImplementedError("Subclass must implement open()")

def run_engine(door):
    result = door.open()
    print(result)

class EscapeDoor(Door):
    def open(self):
        return 'OPEN'

run_engine(EscapeDoor())
)py";

}  // namespace

TEST_F(Judge, RoomsPrintsTheCatalogueWithEveryField) {
  Outcome o = run("--rooms");
  ASSERT_EQ(o.status, 0) << o.err;
  json rooms = json::parse(o.out);
  ASSERT_TRUE(rooms.is_array());
  ASSERT_GE(rooms.size(), 2u);
  const json& first = rooms[0];
  EXPECT_EQ(first["position"], 1);
  EXPECT_EQ(first["id"], "0a");
  EXPECT_EQ(first["title"], "THE OVERRIDE");
  EXPECT_EQ(first["measure"], "time");
  EXPECT_EQ(first["threshold"], 5.0);
  EXPECT_EQ(first["memory_threshold"], 0.0);
  EXPECT_EQ(first["required_calls"], json({"open"}));
  EXPECT_TRUE(first["required_yields"].is_null());
  EXPECT_EQ(first["required_subclass"], "Door");
  EXPECT_TRUE(first["locked_fns"].is_null());
  EXPECT_TRUE(first["code"].get<std::string>().ends_with(
      "\n\nrun_engine(Door())  # replace Door() with your subclass\n"));
  EXPECT_EQ(rooms[1]["title"], "THE CONTRACT");
  for (const auto& room : rooms)
    for (const char* key : {"id", "title", "flavor", "code", "hint1", "hint2", "broken_label",
                            "fixed_label", "expected_output", "required_calls", "locked_fns"})
      EXPECT_TRUE(room.contains(key)) << key;
}

TEST_F(Judge, JsonGivesOneResultPerFileInOrder) {
  Outcome o =
      run("--room 1 --json '" + file("fix.py", kOverrideFix) + "' -", "run_engine(Door())\n");
  EXPECT_EQ(o.status, 1) << "one run did not pass";
  std::vector<json> results = lines(o.out);
  ASSERT_EQ(results.size(), 2u) << o.out;
  EXPECT_EQ(results[0]["passed"], true);
  EXPECT_EQ(results[0]["output"], "OPEN\n");
  EXPECT_TRUE(results[0]["error"].is_null());
  EXPECT_EQ(results[0]["failure_reason"], "");
  EXPECT_EQ(results[1]["passed"], false);
  EXPECT_EQ(results[1]["failure_reason"], "runtime error");
  EXPECT_NE(results[1]["error"].get<std::string>().find("NameError: name 'run_engine'"),
            std::string::npos);
  for (const auto& r : results) EXPECT_EQ(r.size(), 7u) << "the seven fields of a result, no more";
}

TEST_F(Judge, FileIsTheProgramExactlyAsGiven) {
  // No line feed is appended: a program ending in a backslash continuation
  // fails to compile exactly as the file stands.
  Outcome o = run("--room 1 --json '" + file("cont.py", "x = 1 + \\") + "'");
  std::vector<json> results = lines(o.out);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0]["error"].get<std::string>().find("SyntaxError"), std::string::npos);
}

TEST_F(Judge, StdoutStaysJsonWhileAThreadTheProgramLeftKeepsPrinting) {
  // Between and after runs the interpreter's own streams are back in place;
  // a chatty leftover thread must not land in the result stream.
  const std::string chatty = file("chatty.py", R"py(import threading
def chatter():
    while True:
        print("chatter", flush=True)
threading.Thread(target=chatter, daemon=True).start()
)py");
  const std::string pause = file("pause.py", "import time\ntime.sleep(0.05)\n");
  Outcome o =
      run("--room 1 --json '" + chatty + "' '" + pause + "' '" + pause + "' '" + pause + "'");
  std::istringstream in(o.out);
  int results = 0;
  for (std::string line; std::getline(in, line); ++results)
    EXPECT_TRUE(json::accept(line)) << line.substr(0, 200);
  EXPECT_EQ(results, 4);
}

TEST_F(Judge, TextShowsWhatTheWindowShows) {
  Outcome pass = run("--room 1 '" + file("fix.py", kOverrideFix) + "'");
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_TRUE(pass.out.starts_with("✓ DOOR UNLOCKED\n0.0")) << pass.out;
  EXPECT_TRUE(pass.out.ends_with("s\nOPEN\n")) << pass.out;

  Outcome fail = run("--room 2 -", "print('OPEN')\n");
  EXPECT_EQ(fail.status, 1);
  EXPECT_TRUE(fail.out.starts_with("✗ must subclass: Door\n")) << fail.out;
}

TEST_F(Judge, StartersFailAndFixesPassForBothDoorRooms) {
  Outcome catalogue = run("--rooms");
  json rooms = json::parse(catalogue.out);
  for (int position : {1, 2}) {
    const json& room = rooms[position - 1];
    const std::string starter = room["code"];
    const std::string before_last = starter.substr(0, starter.rfind('\n', starter.size() - 2) + 1);
    const std::string fix = position == 1 ? before_last + room["hint2"].get<std::string>() +
                                                "\n\nrun_engine(EscapeDoor())\n"
                                          : before_last + room["hint2"].get<std::string>() + "\n";
    Outcome o = run("--room " + std::to_string(position) + " --json '" +
                    file("starter.py", starter) + "' '" + file("fix.py", fix) + "'");
    std::vector<json> results = lines(o.out);
    ASSERT_EQ(results.size(), 2u) << o.err;
    EXPECT_EQ(results[0]["failure_reason"], "runtime error") << position;
    EXPECT_EQ(results[1]["passed"], true) << position << results[1].dump();
  }
}

TEST_F(Judge, UsageAndInputErrorsExitTwoWithOneLineAndNoOutput) {
  const std::string good = file("good.py", kOverrideFix);
  const std::string latin1 = file("latin1.py", "print('caf\xe9')\n");
  struct Case {
    std::string args;
    const char* says;
  };
  const Case cases[] = {
      {"--frobnicate", "frobnicate"},
      {"--room 9 '" + good + "'", "no room 9"},
      {"--room 0 '" + good + "'", "no room 0"},
      {"--room 1", "needs one or more files"},
      {"--room 1 --json '" + good + "' '" + (dir_ / "missing.py").string() + "'", "cannot read"},
      {"--room 1 --json '" + good + "' '" + latin1 + "'", "not UTF-8"},
      {"--rooms --room 1 '" + good + "'", "excludes"},
      {"", "--rooms"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.args;
    EXPECT_EQ(o.out, "") << c.args << ": no partial output";
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << " -> " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}
