// The description cells (audio 6, language 8, translator 9, company 18) as
// the built converter writes them, and its start-up with the dictionaries.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "filmfiles/vlf_serializer.h"
#include "model/vtlist.h"
#include "platform/codepage.h"
#include "tests/testutil.h"

using testutil::ConverterSandbox;
using testutil::FileExists;
using testutil::ReadFile;
using testutil::W;

namespace converter_description_e2e {
namespace {

std::string Record(const std::string& title, const std::string& sign,
                   const std::string& description_line) {
  return testutil::InputRecord(title, "x", sign, description_line);
}

// Cells 6, 8, 9 and 18 in UTF-8, joined by " | ".
std::string DescriptionCells(const TvtRow& row) {
  std::string joined(row.Cells[6]);
  for (const size_t c : {8, 9, 18}) (joined += " | ") += row.Cells[c];
  return cp::Cp1251ToUtf8(joined);
}

// Description cells of every row of vesk.vlf, by signature (cell 7).
std::map<std::string, std::string> CellsBySign(const ConverterSandbox& box) {
  TFilmListSerialiazerV2_1 reader;
  const auto lists = reader.Load(box.WorkDir() + "/vesk.vlf");
  std::map<std::string, std::string> out;
  ForEachRowPreOrder(*lists->GetList(0), [&](const TvtRow& row, int32_t) {
    out[std::string(row.Cells[7])] = DescriptionCells(row);
  });
  return out;
}

std::string Sample(const std::string& name) {
  return ReadFile(testutil::SourceDir() + "/samples/" + name);
}

TEST(DescriptionE2E, EveryRowDescribesItsOwnDescriptionLine) {
  ConverterSandbox box;
  box.PutSmallDictionaries();
  struct Case {
    const char* line;   // fourth line of the record, UTF-8
    const char* cells;  // expected cells 6 | 8 | 9 | 18
  } cases[] = {
      {"<obz>Перевод: Сверчков, Тучкин. Издатель: (Alfa Pictures) Beta. Звук: Рус.DD 5.1, AC3 2.0 "
       "(комментарии)</obz>",
       "DD/AC3, 5.1/2.0, комментарии | Русский | Сверчков, Тучкин | Alfa Pictures, Beta"},
      // Nothing found, right after a record that found everything.
      {"<obz>Обычный текст</obz>", ", ,  |  |  | "},
      {"<obz>Рус.: DD5.1 (дубляж), Англ.: DTS 5.1</obz>",
       "DD/DTS, 5.1/, дубляж/ | Русский, Английский |  | "},
      // Codec and note but no layout: both separators follow each other.
      {"<obz>Рус. DD (дубляж)</obz>", "DD, , дубляж | Русский |  | "},
      // A codec and layout with no language of their own must not continue
      // the previous record's track.
      {"<obz>AC3 2.0 Beta</obz>", ", ,  |  |  | Beta"},
      // Text before the tag and a line without any tag are analysed too; the
      // closing tag sticks to the last token ("DTS</obz>" is no codec).
      {"Англ. DD 2.0 <obz>Звук: Рус. DTS</obz>", "DD/, 2.0/,  | Английский, Русский |  | "},
      {"Рус. DD 5.1 Сверчков", "DD, 5.1,  | Русский | Сверчков | "},
      {"<obz>Англ.: DTS-ES 5.1EX (оригинал), рус.: dd5.1</obz>",
       "DD, 5.1EX/, оригинал/ | Английский |  | "},
  };
  std::string catalogue = "<?xml version=\"1.0\"?>\r\n<ListAll>\r\n";
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    catalogue += Record(W("Фильм ") + std::to_string(n), "S" + std::to_string(n), W(c.line));
  }
  box.PutAppFile("list-all.xml", catalogue + "</ListAll>\r\n");

  const auto run = box.RunConverter();
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto cells = CellsBySign(box);
  n = 0;
  for (const auto& c : cases) {
    ++n;
    EXPECT_EQ(cells.at("S" + std::to_string(n)), c.cells) << c.line;
  }
}

TEST(DescriptionE2E, SampleCatalogueRowsCarryAudioLanguagesTranslatorsAndCompanies) {
  ConverterSandbox box;
  for (const char* name : {"options.ini", "langs.txt", "Transl.txt", "manuf.txt", "list-all.xml"})
    box.PutAppFile(name, Sample(name));
  const auto run = box.RunConverter();
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto cells = CellsBySign(box);
  const std::map<std::string, std::string> expected = {
      {"VD-1001", "DD, 5.1/2.0, оригинал | Русский, Английский | Сверчков | Alfa Pictures"},
      {"VD-1002", "DD/DTS, 5.1, дубляж/ | Русский, Английский |  | Beta"},
      {"VD-1005", "DD/AC3, 5.1/2.0, комментарии | Русский | Сверчков, Тучкин | Alfa Pictures, Beta"},
      {"VD-1006", "DD, 5.1EX, оригинал/ | Английский | Ласточкин | "},
      {"VD-1013", "DD, 2.0, оригинал/ | Итальянский, Русский | Сверчков | Gamma Film"},
      {"MU-2001", "LPCM/DTS, 2.0/5.1,  | Английский |  | "},
  };
  for (const auto& [sign, want] : expected) {
    ASSERT_TRUE(cells.count(sign)) << sign;
    EXPECT_EQ(cells.at(sign), want) << sign;
  }
}

TEST(DescriptionE2E, ADictionaryThatCannotBeOpenedEndsTheRunBeforeTheBanner) {
  struct Case {
    const char* what;
    std::string ini;
    const char* missing;  // file removed from the program's folder
    std::string reported;  // path named in the message, relative to the folder
    bool input_list;
  } cases[] = {
      {"default translators file", "[Files]\r\n", "Transl.txt", "Transl.txt", true},
      {"languages come first", "[Files]\r\n", "langs.txt", "langs.txt", true},
      {"dictionaries are read before the input list is looked for", "[Files]\r\n", "manuf.txt",
       "manuf.txt", false},
      {"name from the settings", "[Files]\r\nManufactures=sub/companies.txt\r\n", nullptr,
       "sub/companies.txt", true},
  };
  for (const auto& c : cases) {
    ConverterSandbox box;
    box.PutAppFile("options.ini", c.ini);
    for (const char* name : {"langs.txt", "Transl.txt", "manuf.txt"})
      if (c.missing == nullptr || std::string(name) != c.missing) box.PutAppFile(name, "");
    if (c.input_list) box.PutAppFile("list-all.xml", Record("A", "S1", "<obz>x</obz>"));

    const auto run = box.RunConverter();
    EXPECT_EQ(run.exit_code, 1) << c.what;
    const std::string app = std::filesystem::canonical(box.AppDir()).string();
    EXPECT_EQ(run.out, "Exception FileOpenError in module veskxml2vlf.\r\nCannot open file " + app +
                           "/" + c.reported + "\r\n")
        << c.what;
    EXPECT_EQ(run.out.find("Vesk XLS"), std::string::npos) << c.what;  // no banner
    EXPECT_FALSE(FileExists(box.WorkDir() + "/vesk.vlf")) << c.what;
  }
}

// A dictionary named by a full path in the settings: the classic run joins
// it to the program's folder as it always did; the new command line (and an
// installed converter) takes it as it stands.
TEST(DescriptionE2E, ADictionaryNamedByAFullPath) {
  ConverterSandbox box;
  box.PutSmallDictionaries();
  box.PutAppFile("list-all.xml", testutil::InputList({Record(W("A"), "S1", W("<obz>Фр.</obz>"))}));
  const std::string languages = box.WorkDir() + "/languages.txt";
  testutil::WriteFile(languages, W("Фр Французский;"));
  box.PutAppFile("options.ini", "[Files]\r\nLanguages=" + languages + "\r\n");
  const std::string app = std::filesystem::canonical(box.AppDir()).string();

  const auto classic = box.RunConverter();
  EXPECT_EQ(classic.exit_code, 1);
  EXPECT_EQ(classic.out, "Exception FileOpenError in module veskxml2vlf.\r\nCannot open file " + app +
                             "/" + languages + "\r\n");

  const auto run = box.RunConverter({"-q", "-o", "vesk.vlf", box.AppDir() + "/list-all.xml"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(CellsBySign(box).at("S1"), ", ,  | Французский |  | ");
}

}  // namespace
}  // namespace converter_description_e2e
