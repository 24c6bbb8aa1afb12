// Shards of a class: disjoint parts of the sorted list of files that make the
// whole of it, and joined back into the report one judge would have written.

#include <algorithm>
#include <format>
#include <set>

#include "judge_test_support.h"

namespace judge_test {
namespace {

// Fixture on Judge: make_class writes a class of files, and stable reduces one report line to the
// fields that two runs of the same files must share.
class Shards : public Judge {
 protected:
  // A class of ten, some passing, in a folder with a subfolder.
  std::string make_class() {
    // Files 0 to 3 go in late/ and 4 to 9 straight in class/; indexes not divisible by 3 get the
    // override fix, while 0, 3, 6 and 9 only print OPEN, so the class holds both passing and
    // failing files.
    for (int i = 0; i < 10; ++i)
      file(std::format("class/{}{}.py", i < 4 ? "late/" : "", i),
           i % 3 ? kOverrideFix : "print('OPEN')\n");
    return quoted((dir_ / "class").string());
  }

  // What a run says of each file that does not depend on the clock.
  static std::string stable(const json& line) {
    // The reason is dumped as JSON so an empty or null one still leaves a visible token; only
    // file, reason, index, room and the rules go in, and every other field is ignored.
    std::string text = line["file"].get<std::string>() + " " + line["failure_reason"].dump() + " " +
                       std::to_string(line["index"].get<std::size_t>()) + " " +
                       line["room"].get<std::string>();
    // Rules add name=status in the order the line lists them, so a changed status or order changes
    // the text.
    for (const json& rule : line["rules"])
      text += " " + rule["name"].get<std::string>() + "=" + rule["status"].get<std::string>();
    return text;
  }
};

TEST_F(Shards, ShardsAreDisjointCompleteAndJoinIntoTheWholeReport) {
  const std::string folder = make_class();
  // Shard 1/1 is the whole class in one run, the reference each split is checked against; status 1
  // because some files fail.
  Outcome whole = run("--room 1 --json --shard 1/1 " + folder);
  ASSERT_EQ(whole.status, 1) << whole.err;
  const std::vector<json> all = lines(whole.out);
  ASSERT_EQ(all.size(), 10u);
  std::vector<std::string> files;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]["index"], i);
    EXPECT_EQ(all[i]["files"], 10);
    files.push_back(all[i]["file"]);
  }
  // The lines come in sorted file order, with index i naming files[i], which the per-shard checks
  // below rely on.
  EXPECT_TRUE(std::ranges::is_sorted(files));

  // 3 and 7 do not divide 10, so shards differ in size: for n = 7, shard 1 gets indexes 0 and 7
  // and shard 4 only 3.
  for (int n : {2, 3, 7}) {
    std::set<std::size_t> seen;
    std::string shard_files;
    for (int k = n; k >= 1; --k) {  // joined in any order
      Outcome part = run(std::format("--room 1 --json --shard {}/{} {}", k, n, folder));
      // A shard whose files all pass may end with 0 and one with a failure with 1, so only the
      // usage status 2 is ruled out.
      ASSERT_NE(part.status, 2) << part.err;
      for (const json& line : lines(part.out)) {
        const std::size_t index = line["index"];
        EXPECT_TRUE(seen.insert(index).second) << n << ": index " << index << " twice";
        // Shards deal indexes round-robin: shard k of n holds those with index % n == k - 1, e.g.
        // 1, 4 and 7 for k = 2, n = 3.
        EXPECT_EQ(index % n, static_cast<std::size_t>(k - 1));
        EXPECT_EQ(line["file"], files.at(index));
      }
      shard_files += " " + quoted(file(std::format("shard-{}-of-{}.jsonl", k, n), part.out));
    }
    // No index twice and ten seen together mean the shards cover the class exactly.
    EXPECT_EQ(seen.size(), 10u) << n;

    const std::string gradescope = (dir_ / "gs.json").string();
    Outcome joined = run("--join --gradescope " + quoted(gradescope) + shard_files);
    EXPECT_EQ(joined.status, 1) << joined.err;
    const std::vector<json> back = lines(joined.out);
    ASSERT_EQ(back.size(), all.size()) << n;
    // Joined lines come back in index order although the shard files were given from last to
    // first.
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(stable(back[i]), stable(all[i])) << n;
    EXPECT_EQ(json::parse(slurp(gradescope))["tests"].size(), 10u * 6) << n;
  }
}

// What cannot be sharded or joined is refused before anything runs.
TEST_F(Shards, MistakesAreUsageErrors) {
  const std::string folder = make_class();
  const std::string one = quoted(file("one.py", kOverrideFix));
  // Shard 1/2 holds the even indexes and 2/2 the odd ones, so room1 alone misses 1, 3, 5, 7, 9,
  // and room2 comes from another room.
  const std::string room1 = file("room1.jsonl", run("--room 1 --json --shard 1/2 " + folder).out);
  const std::string room1b = file("room1b.jsonl", run("--room 1 --json --shard 2/2 " + folder).out);
  const std::string room2 = file("room2.jsonl", run("--room 2 --json --shard 2/2 " + folder).out);
  const std::string text = file("text.txt", run("--room 1 " + one).out);
  struct Case {
    std::string args;
    const char* says;
  };
  const Case cases[] = {
      {"--room 1 --shard 0/3 " + one,
       "--shard takes K/N, with N from 1 to 10000 and K from 1 to N"},
      {"--room 1 --shard 4/3 " + one, "K from 1 to N"},
      {"--room 1 --shard 1/0 " + one, "K from 1 to N"},
      {"--room 1 --shard 1/10001 " + one, "N from 1 to 10000"},
      {"--room 1 --shard 1/2/3 " + one, "--shard takes K/N"},
      {"--room 1 --shard 3 " + one, "--shard takes K/N"},
      {"--room 1 --exercism " + quoted((dir_ / "r.json").string()) + " " + folder,
       "--exercism reports on one program, and 10 were given"},
      {"--join " + quoted(room1) + " " + quoted(room2), "the lines before it for \"THE OVERRIDE\""},
      {"--join " + quoted(room1), "the shards miss 5 of 10 files, at index 1, 3, 5, 7, 9"},
      {"--join " + quoted(room1) + " " + quoted(room1b) + " " + quoted(room1), "a second time"},
      {"--join " + quoted(text), "text.txt line 1 is not a line of a shard's report"},
      {"--join " + quoted(room1) + " " + quoted(room1b) + " --csv " + quoted(room1b),
       "would overwrite the input"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.args << "\n" << o.err;
    EXPECT_EQ(o.out, "") << c.args;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << " -> " << o.err;
    // Each refusal is a single line on stderr.
    EXPECT_EQ(std::ranges::count(o.err, '\n'), 1) << o.err;
  }
  // The same shards in the right company join, status 1 for the failures.
  EXPECT_EQ(run("--join " + quoted(room1b) + " " + quoted(room1)).status, 1);
}

}  // namespace
}  // namespace judge_test
