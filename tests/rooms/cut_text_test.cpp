// Cutting UTF-8 text at whole characters, shared by the engine, the window
// and the judge: a cut inside a character would show as a broken one.

#include "cut_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// "é" is two bytes, "€" three, "𝄞" four.
TEST(CutText, CutsFallBetweenCharacters) {
  const std::string text = "a€b";  // bytes: a, three of €, b
  struct Case {
    std::size_t at, before, after;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 1, 4}, Case{3, 1, 4}, Case{4, 4, 4},
                        Case{5, 5, 5}, Case{9, 5, 5}}) {
    EXPECT_EQ(rooms::cut_before(text, c.at), c.before) << c.at;
    EXPECT_EQ(rooms::cut_after(text, c.at), c.after) << c.at;
  }
}

TEST(CutText, AnUnfinishedLastCharacterIsDropped) {
  struct Case {
    std::string text, whole;
  };
  const std::string clef = "𝄞";
  for (const Case& c :
       {Case{"ab", "ab"}, Case{"aé", "aé"}, Case{"a\xC3", "a"}, Case{"a" + clef, "a" + clef},
        Case{"a" + clef.substr(0, 3), "a"}, Case{"a" + clef.substr(0, 1), "a"}, Case{"", ""}}) {
    EXPECT_EQ(rooms::whole_characters(c.text), c.whole) << c.text;
  }
}

TEST(CutText, FirstCharactersCountCharactersNotBytes) {
  EXPECT_EQ(rooms::first_characters("é€𝄞x", 3), "é€𝄞");
  EXPECT_EQ(rooms::first_characters("é€", 5), "é€");
  EXPECT_EQ(rooms::first_characters("é€", 0), "");
}

TEST(CutText, EndsAroundTheNoteOfWhatWasLeftOut) {
  EXPECT_EQ(rooms::ends_of("abcdef", 3), "abcdef");
  // Each end keeps at most its bytes, cut at whole characters; the note
  // counts the characters between.
  EXPECT_EQ(rooms::ends_of("ab€€€cd", 3), "ab\n\n[… 3 more characters …]\n\ncd");
  EXPECT_EQ(rooms::ends_of("abcdefgh", 2), "ab\n\n[… 4 more characters …]\n\ngh");
  EXPECT_EQ(rooms::left_out_note(7), "\n\n[… 7 more characters …]\n\n");
}

}  // namespace
