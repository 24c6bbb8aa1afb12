// What the judge takes from a child: only a report sealed with that child's
// key, only with every field in bounds; and the memory it shares with a child
// read safely whatever the child left in it.

#include "child_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "kept_output.h"
#include "report_seal.h"
#include "warm_pages.h"

namespace {

using judge::ChildReport;
using judge::ReportSeal;
using nlohmann::json;

// The reference vector from SipHash's paper: key 00..0f, message 00..0e.
TEST(ReportSeal, SipHashMatchesItsAuthorsVector) {
  ReportSeal::Key key;
  for (unsigned i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  std::string message;
  for (char i = 0; i < 15; ++i) message += i;
  EXPECT_EQ(judge::siphash24(key, message), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(judge::siphash24(key, ""), 0x726fdb47dd0e0e31ULL);
}

TEST(ReportSeal, OpensOnlyItsOwnWholeFrames) {
  const auto seal = ReportSeal::make();
  const auto other = ReportSeal::make();
  ASSERT_TRUE(seal && other);
  const std::string frame = seal->seal("{\"a\":1}");
  EXPECT_EQ(seal->open(frame), "{\"a\":1}");
  EXPECT_EQ(seal->open(seal->seal("")), "");

  std::string flipped = frame;
  flipped[10] ^= 1;
  const std::string cases[] = {
      other->seal("{\"a\":1}"),  // another child's key
      flipped,                   // one bit of the payload changed
      frame.substr(0, frame.size() - 1),
      frame + "x",     // trailing bytes
      "junk" + frame,  // leading bytes
      frame + frame,   // two frames
      "",
  };
  for (const auto& c : cases) EXPECT_FALSE(seal->open(c).has_value()) << c.size();

  // Found among bytes others wrote around it; never a frame under another key
  // or a changed one, nor past the first few that look like frames.
  EXPECT_EQ(seal->find("junk" + frame + "TSKRjunk"), "{\"a\":1}");
  EXPECT_FALSE(seal->find(other->seal("{\"a\":1}") + flipped).has_value());
  std::string decoys;
  for (int i = 0; i < ReportSeal::kMaxTries; ++i) decoys += "TSKR";
  EXPECT_FALSE(seal->find(decoys + frame).has_value());

  EXPECT_TRUE(ReportSeal::cut_short(frame.substr(0, frame.size() - 1)));
  EXPECT_TRUE(
      ReportSeal::cut_short("TSK"
                            "R\x01"));
  EXPECT_FALSE(ReportSeal::cut_short(frame));
  EXPECT_FALSE(ReportSeal::cut_short("{\"passed\": true}"));

  // A length past the largest report is refused before anything is hashed.
  std::string huge = frame;
  huge[4] = huge[5] = huge[6] = huge[7] = '\xff';
  EXPECT_FALSE(seal->open(huge).has_value());
}

json honest_report() {
  return json{{"output", "OPEN\n"},     {"error", nullptr},
              {"elapsed", 0.01},        {"peak_memory_mb", 0.5},
              {"tamper_warning", ""},   {"output_ok", true},
              {"tracer_tampering", ""}, {"pages_written", json::array({{4096 * 16, 3}})}};
}

TEST(ChildReport, RoundTripsAndRefusesEveryFieldOutOfBounds) {
  ChildReport sent;
  sent.result.output = "OPEN\n";
  sent.result.error = "Traceback ...";
  sent.result.elapsed = 0.25;
  sent.result.peak_memory_mb = 3.5;
  sent.output_ok = true;
  sent.tracer_tampering = "tampered";
  sent.pages_written = {{4096 * 10, 2}};
  ChildReport got;
  ASSERT_TRUE(judge::decode_report(judge::encode_report(sent), got));
  EXPECT_EQ(got.result.output, "OPEN\n");
  EXPECT_EQ(got.result.error, "Traceback ...");
  EXPECT_EQ(got.result.elapsed, 0.25);
  EXPECT_TRUE(got.output_ok);
  EXPECT_EQ(got.tracer_tampering, "tampered");
  ASSERT_EQ(got.pages_written.size(), 1u);
  EXPECT_EQ(got.pages_written[0].count, 2u);

  const long page = ::sysconf(_SC_PAGESIZE);
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  const Case cases[] = {
      {"not an object", [](json& j) { j = json::array(); }},
      {"output missing", [](json& j) { j.erase("output"); }},
      {"output not text", [](json& j) { j["output"] = 5; }},
      {"output too long",
       [](json& j) { j["output"] = std::string(judge::kMaxReportOutput + 1, 'x'); }},
      {"error too long",
       [](json& j) { j["error"] = std::string(judge::kMaxReportError + 1, 'x'); }},
      {"error not text", [](json& j) { j["error"] = true; }},
      {"elapsed negative", [](json& j) { j["elapsed"] = -1.0; }},
      {"elapsed absurd", [](json& j) { j["elapsed"] = 1e300; }},
      {"peak not a number", [](json& j) { j["peak_memory_mb"] = "0"; }},
      {"output_ok not a bool", [](json& j) { j["output_ok"] = 1; }},
      {"warning too long",
       [](json& j) { j["tamper_warning"] = std::string(judge::kMaxReportNote + 1, 'x'); }},
      {"too many page runs",
       [](json& j) {
         j["pages_written"] = json(judge::kMaxPageRuns + 1, json::array({4096, 1}));
       }},
      {"a page run past the top of memory",
       [&](json& j) {
         j["pages_written"] = json::array({json::array({page, UINT64_MAX / 2})});
       }},
      {"a page run not at a page",
       [](json& j) {
         j["pages_written"] = json::array({{4097, 1}});
       }},
      {"a page run of no pages",
       [](json& j) {
         j["pages_written"] = json::array({{4096, 0}});
       }},
      {"a page run negative",
       [](json& j) {
         j["pages_written"] = json::array({{-4096, 1}});
       }},
  };
  for (const auto& c : cases) {
    json j = honest_report();
    ChildReport unused;
    ASSERT_TRUE(judge::decode_report(j.dump(), unused)) << "the honest report is taken";
    c.change(j);
    ChildReport report;
    EXPECT_FALSE(judge::decode_report(j.dump(), report)) << c.name;
  }
  ChildReport report;
  EXPECT_FALSE(judge::decode_report("{\"output\": \"unfinished", report));
}

// A run claiming more pages than there are is read only as far as is wanted.
TEST(WarmPages, AClaimOfAbsurdlyManyPagesCostsNothing) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::vector<judge::PageRun> claimed{{static_cast<std::uintptr_t>(page), SIZE_MAX / 8192}};
  const auto kept = judge::pages_worth_copying(judge::OwnPageMap::open(), {}, claimed, 16);
  std::size_t pages = 0;
  for (const auto& run : kept) pages += run.count;
  EXPECT_LE(pages, 16u);
}

// The region a child shares with the judge, overwritten with any bytes at
// all: the judge still reads a bounded text from it.
TEST(KeptOutput, ReadsBoundedTextFromARegionAProgramOverwrote) {
  for (unsigned char fill : {0xFF, 0x7F, 0x80}) {
    judge::KeptOutput* kept = judge::KeptOutput::make();
    ASSERT_NE(kept, nullptr);
    kept->append("before\n");
    std::memset(static_cast<void*>(kept), fill, sizeof(judge::KeptOutput));
    const std::string text = kept->text();
    EXPECT_LE(text.size(), judge::KeptOutput::kHead + judge::KeptOutput::kTail + 100) << +fill;
    judge::KeptOutput::unmake(kept);
  }
}

}  // namespace
