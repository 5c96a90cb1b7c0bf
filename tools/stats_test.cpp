// `stats`: what is counted where, how multi-valued cells are split, and the
// three output formats.
#include "tools/stats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/codepage.h"
#include "tests/testutil.h"

using testutil::W;

namespace {

// The converter's layout: audio 6, language 8, translator 9, disc 10,
// kind 17 (unnamed), company 18.
std::unique_ptr<TVTLists> StatsCatalogue() {
  auto lists = std::make_unique<TVTLists>();
  TVTList& list = *lists->AddList(0, W("Сигнатуры"));
  const std::pair<int, const char*> names[] = {{6, "Аудио"},      {8, "Язык"},
                                               {9, "Переводчик"}, {10, "Носитель"},
                                               {18, "Фирма"}};
  // Cell 17 gets no name, so the kinds counted below can only be found through the fallback to the
  // converter's cell.
  for (const auto& [c, name] : names) list.Columns(c).Name = W(name);
  struct R {
    const char* audio;
    const char* language;
    const char* translator;
    const char* disc;
    const char* kind;
    const char* company;
    bool child;
  };
  // The child's audio ends in an empty part, the third row's language is padded with blanks, and
  // the last row is empty throughout: it adds to the row and disc counts but to no facet.
  const R rows[] = {
      {"DD/DTS, 5.1/2.0, дубляж", "Русский, Английский", "Гаврилов, Володарский", "DVD-9", "Film", "Alfa", false},
      {"DD, 2.0, ", "Русский", "Гаврилов", "DVD-5", "Film", "Alfa", true},
      {"LPCM, 2.0", " Английский ", "", "DVD-9", "Music", "Beta", false},
      {"", "", "", "", "", "", false},
  };
  // A child hangs under the latest top-level row, so the first entry of the table must not be a
  // child: a null parent would make it top-level.
  TvtRow* last_top = nullptr;
  for (const R& r : rows) {
    TvtRow* row = list.NewRow(r.child ? last_top : nullptr);
    if (!r.child) last_top = row;
    row->Cells[6] = W(r.audio);
    row->Cells[8] = W(r.language);
    row->Cells[9] = W(r.translator);
    // Plain ASCII has the same bytes in CP1251 and UTF-8, so these three cells need no W().
    row->Cells[10] = r.disc;
    row->Cells[17] = r.kind;
    row->Cells[18] = r.company;
  }
  return lists;
}

std::string StatsWritten(const TVTLists& lists, vlftool::StatsFormat format, size_t top = 0) {
  std::ostringstream out;
  vlftool::WriteStats(vlftool::CountFilmList(lists), format, top, out);
  return out.str();
}

TEST(Stats, CountsEveryDiscSplittingListsOfValues) {
  const auto stats = vlftool::CountFilmList(*StatsCatalogue());
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].rows, 3);
  EXPECT_EQ(stats[0].discs, 4);
  // Flattened into one string, so that the order of facets and of values is checked along with the
  // counts.
  std::string seen;
  for (const auto& facet : stats[0].facets) {
    seen += facet.name + ":";
    for (const auto& v : facet.values) seen += " " + v.value + "=" + std::to_string(v.count);
    seen += "\n";
  }
  // Layout 2.0 comes to 3 from "5.1/2.0", the child's "2.0" and the LPCM row; "дубляж", the third
  // part of the remark, appears in no facet.
  EXPECT_EQ(seen,
            "disc type: DVD-9=2 DVD-5=1\n"
            "kind: Film=2 Music=1\n"
            "language: Английский=2 Русский=2\n"  // a tie: by value
            "audio codec: DD=2 DTS=1 LPCM=1\n"
            "audio layout: 2.0=3 5.1=1\n"
            "translator: Гаврилов=2 Володарский=1\n"
            "company: Alfa=2 Beta=1\n");
}

TEST(Stats, TextTableAlignedAndCutToTop) {
  const std::string text = StatsWritten(*StatsCatalogue(), vlftool::StatsFormat::kText, 1);
  EXPECT_NE(text.find("List 1 of 1: Сигнатуры\n  rows 3, discs 4\n"), std::string::npos) << text;
  // Values padded to the widest shown ("Английский", counted in
  // characters, not bytes), counts right-aligned.
  EXPECT_NE(text.find("disc type\n  DVD-9       2\n  (1 more)\n"), std::string::npos) << text;
  // With one value per facet the widest is "Английский", 10 characters; the 8 of "Гаврилов" get 2
  // blanks of padding, then the 2 between the columns.
  EXPECT_NE(text.find("translator\n  Гаврилов    2\n"), std::string::npos) << text;
}

TEST(Stats, JsonAndCsvCarryTheSameCounts) {
  // A top of 2 cuts the three codecs to DD and DTS, while the disc total stays whole.
  const auto json = nlohmann::json::parse(StatsWritten(*StatsCatalogue(), vlftool::StatsFormat::kJson, 2));
  const auto& list = json["lists"][0];
  EXPECT_EQ(list["name"], "Сигнатуры");
  EXPECT_EQ(list["discs"], 4);
  EXPECT_EQ(list["counts"]["audio codec"].size(), 2u);
  EXPECT_EQ(list["counts"]["audio codec"][0], (nlohmann::json{{"value", "DD"}, {"count", 2}}));
  const std::string csv = StatsWritten(*StatsCatalogue(), vlftool::StatsFormat::kCsv);
  // Without a disc type line find() gives npos, substr() takes the whole text and the comparison
  // fails.
  EXPECT_EQ(csv.substr(0, csv.find("Сигнатуры,disc type")),
            "list,facet,value,count\r\nСигнатуры,rows,,3\r\nСигнатуры,discs,,4\r\n");
  // Beta is the second of two companies, so it shows that a top of 0 cuts nothing.
  EXPECT_NE(csv.find("Сигнатуры,company,Beta,1\r\n"), std::string::npos);
}

}  // namespace
