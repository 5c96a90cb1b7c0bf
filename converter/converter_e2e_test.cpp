// The built converter run as a user runs it: copied into its own folder with
// its settings, input list and dictionaries, started from another folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "filmfiles/vlf_serializer.h"
#include "platform/codepage.h"
#include "tests/testutil.h"
#include "tests/vlf_bytes.h"

using testutil::ConverterSandbox;
using testutil::FileExists;
using testutil::ReadFile;
using testutil::VlfBuilder;
using testutil::W;

namespace converter_converter_e2e {
namespace {

// Titles are numbered from 0 and all differ, because records sharing a title are grouped as discs
// of one film: 25 records must give 25 top-level rows below, while two titled "Брат" give one head
// and one child. Catalogue(0) is already closed by </ListAll>, so tests that append records to it
// place them after the closing tag, and the converter is still expected to find them.
std::string Catalogue(int records) {
  std::string text = "<?xml version=\"1.0\"?>\r\n<ListAll>\r\n";
  for (int i = 0; i < records; ++i)
    text += testutil::InputRecord(W("Фильм ") + std::to_string(i), "Film", "S" + std::to_string(i),
                   "<obz>text</obz>");
  return text + "</ListAll>\r\n";
}

// The console lines the converter prints, in UTF-8, each ended by CR LF.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Console text is compared in UTF-8, whereas titles and cells go through W into the character set
// of the data files.
const std::string kBanner = "Vesk XLS 2 VLF конвертер";
// Printed once the records have been found and before the target is created: a missing or
// recordless input ends without this line, a target that cannot be created ends after it.
const std::string kSaving = "Сохранение данных. Может занять несколько минут.";


TEST(ConverterE2E, WritesTheExpectedFileByteForByte) {
  ConverterSandbox box;
  // With nothing in the dictionaries no name can be recognised, so the language, translator and
  // company cells (8, 9 and 18) are expected empty.
  box.PutEmptyDictionaries();
  box.PutAppFile("list-all.xml",
                 Catalogue(0) + testutil::InputRecord(W("Брат"), "Brother", "VD-1",
                                       "<obz>Line [16:9] DVD-5</obz>") +
                     testutil::InputRecord(W("Брат"), "", "VD-2", "<obz>x</obz>"));
  const auto run = box.RunConverter();
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  // Cells of a record, 0..20; cell 6 holds the two separators when no audio is found.
  auto cells = [](const std::string& title, const std::string& original, const std::string& sign,
                  const std::string& description, const std::string& disc,
                  const std::string& video) {
    // Every cell starts empty and only those named below are filled; the empty ones are still
    // written, since each row carries all 21 strings.
    std::vector<std::string> c(21);
    c[1] = title, c[2] = original, c[5] = video, c[6] = ", , ", c[7] = sign, c[10] = disc,
    c[14] = description, c[17] = "Film", c[20] = "00FFFFFF";
    return c;
  };
  VlfBuilder e;
  // Two records but one top-level row.
  e.Raw("vlf v2.1").Str("Vesk, http://vesk.example/").Int(1).Str(W("Сигнатуры")).Int(1);
  // Names of columns 0..20.
  const char* names[21] = {"", "Название", "Оригинальное название", "", "", "Видео", "Аудио",
                           "Сигнатура", "Язык", "Переводчик", "Носитель", "", "", "",
                           "Описание", "", "", "", "Фирма", "", ""};
  for (const char* n : names) e.Column(W(n));
  // One head, one child: the second record lacks its original title and
  // takes the title.
  e.Str("0").Str("-1");
  // The description "Line [16:9] DVD-5" yields video "16:9" and disc "DVD-5", yet is itself kept
  // whole in cell 14.
  for (const auto& c : cells(W("Брат"), "Brother", "VD-1", "Line [16:9] DVD-5", "DVD-5", "16:9"))
    e.Str(c);
  // A row is two strings, its 21 cells and one closing string. This "1" closes the head, which has
  // one child; the next two strings open the child, as "0" and "-1" opened the head.
  e.Str("1").Str("1").Str("0");
  for (const auto& c : cells(W("Брат"), W("Брат"), "VD-2", "x", "", "")) e.Str(c);
  // Closes the child row, which has no children of its own.
  e.Str("0");
  EXPECT_EQ(ReadFile(box.WorkDir() + "/vesk.vlf"), e.bytes);
  // Two records are too few for a progress line, which appears at every tenth.
  EXPECT_EQ(run.out, Lines({kBanner, kSaving}));
  EXPECT_FALSE(FileExists(box.AppDir() + "/vesk.vlf"));  // output goes to the working folder
}

TEST(ConverterE2E, ProgressLinesEveryTenRecordsInTheLocalesCharacterSet) {
  ConverterSandbox box;
  box.PutEmptyDictionaries();
  box.PutAppFile("list-all.xml", Catalogue(25));
  // With 25 records the count is shown at 10 and 20; the last five add no line of their own.
  const std::string expected = Lines({kBanner, "Обработано записей:10", "Обработано записей:20", kSaving});

  const auto utf8 = box.RunConverter();
  ASSERT_EQ(utf8.exit_code, 0);
  EXPECT_EQ(utf8.out, expected);

  // The C locale (cron, containers) gets UTF-8 too: no Linux terminal shows
  // code page 866.
  const auto c_locale = box.RunConverter({}, {{"LANG", "C"}, {"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(c_locale.exit_code, 0);
  EXPECT_EQ(c_locale.out, expected);

  TFilmListSerialiazerV2_1 reader;
  // Both runs wrote to the same name, so this loads the output of the C locale run.
  auto lists = reader.Load(box.WorkDir() + "/vesk.vlf");
  EXPECT_EQ(lists->GetList(0)->RowCount(), 25);
  // IDs count from 0 in reading order, so the last of 25 rows has ID 24.
  EXPECT_EQ(lists->GetList(0)->GetRow(24)->ID, 24);
}

TEST(ConverterE2E, MissingInputListFailsWithTheNotFoundLine) {
  struct Case {
    const char* name;
    std::string ini;
    std::string line;
  } cases[] = {
      {"default name", "", "list-all.xml не найден"},
      {"configured name as written", "[Files]\r\ninput = data/cat.xml\r\n", "data/cat.xml не найден"},
      {"empty value names the folder itself", "[FILES]\r\nINPUT=\r\n", " не найден"},
      {"absolute path is still put under the program's folder", "[Files]\r\ninput=/etc/hostname\r\n",
       "/etc/hostname не найден"},
  };
  // The message repeats the name as the settings give it, not the full path tried. The cases also
  // show that section and key match in either letter case and that spaces around "=" are dropped.
  for (const auto& c : cases) {
    ConverterSandbox box;
    box.PutAppFile("options.ini", c.ini);
    box.PutEmptyDictionaries();
    // An existing output makes it visible if a failed run truncates or replaces it.
    testutil::WriteFile(box.WorkDir() + "/vesk.vlf", "earlier");
    const auto run = box.RunConverter();
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.out, Lines({kBanner, c.line})) << c.name;
    EXPECT_EQ(ReadFile(box.WorkDir() + "/vesk.vlf"), "earlier") << c.name;
  }
}

TEST(ConverterE2E, InputListInASubfolderOfTheProgramFolder) {
  ConverterSandbox box;
  box.PutAppFile("options.ini", "[Files]\r\ninput=data/cat.xml\r\n");
  box.PutEmptyDictionaries();
  testutil::MakeDir(box.AppDir() + "/data");
  box.PutAppFile("data/cat.xml", Catalogue(3));
  const auto run = box.RunConverter();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(FileExists(box.WorkDir() + "/vesk.vlf"));
}

TEST(ConverterE2E, ArgumentsAreCheckedBeforeAnythingIsRead) {
  ConverterSandbox box;  // no input list, no dictionaries: only the argument matters
  for (const std::string arg : {"-x", "--xvlf"}) {
    const auto run = box.RunConverter({arg});
    // A bad argument has its own exit code, 2, apart from the 1 of a failed conversion, and even
    // the banner is held back.
    EXPECT_EQ(run.exit_code, 2) << arg;
    EXPECT_EQ(run.out, "") << arg;
    EXPECT_NE(run.err.find(arg), std::string::npos) << run.err;
  }
  for (const std::string arg : {"-h", "--help"}) {
    const auto run = box.RunConverter({arg});
    EXPECT_EQ(run.exit_code, 0) << arg;
    EXPECT_NE(run.out.find("veskxml2vlf [xvlf]"), std::string::npos) << run.out;
    // Then the options of the new command line.
    for (const char* option :
         {"CATALOGUE", "-o, --output=FILE", "-t, --to=FORMAT", "--options=FILE", "--version"})
      EXPECT_NE(run.out.find(option), std::string::npos) << option << "\n" << run.out;
  }
  EXPECT_TRUE(testutil::ListDir(box.WorkDir()).empty());
}

TEST(ConverterE2E, EmptyFirstArgumentWritesTheBinaryFile) {
  ConverterSandbox box;
  box.PutEmptyDictionaries();
  box.PutAppFile("list-all.xml", Catalogue(2));
  // One empty argument is passed here, which differs from passing none but must choose the same
  // format.
  const auto run = box.RunConverter({""});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(testutil::ListDir(box.WorkDir()), std::vector<std::string>{"vesk.vlf"});
}

TEST(ConverterE2E, InputWithoutAnyRecordIsAnError) {
  ConverterSandbox box;
  box.PutEmptyDictionaries();
  box.PutAppFile("list-all.xml", "<ListAll>\r\n</ListAll>\r\n");
  const auto run = box.RunConverter();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, Lines({kBanner, "list-all.xml не содержит ни одной записи <VeskList>"}));
  // The input exists and is read, but no output may be created until a first record is found.
  EXPECT_TRUE(testutil::ListDir(box.WorkDir()).empty());
}

TEST(ConverterE2E, InputListEndingInsideARecordIsConvertedWithAWarning) {
  ConverterSandbox box;
  box.PutEmptyDictionaries();
  std::string catalogue = Catalogue(2);
  // Cuts the text just before the last record's <obz> line, the fourth of its six, so the title
  // survives to be quoted. The warning counts records from 1 while titles count from 0, hence
  // record 2 is "Фильм 1".
  catalogue.resize(catalogue.rfind("<obz>"));
  box.PutAppFile("list-all.xml", catalogue);
  const auto run = box.RunConverter();
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, Lines({kBanner,
                            "Внимание: list-all.xml обрывается внутри записи 2 \"Фильм 1\", недостающие строки: <obz>, 5-я, 6-я (закрывающая); они "
                                "взяты пустыми",
                            kSaving}));
  TFilmListSerialiazerV2_1 reader;
  const auto lists = reader.Load(box.WorkDir() + "/vesk.vlf");
  int rows = 0;
  // Visits children as well as heads, so the count shows that the cut record was kept, however the
  // rows are grouped.
  ForEachRowPreOrder(*lists->GetList(0), [&](const TvtRow&, int32_t) { ++rows; });
  EXPECT_EQ(rows, 2);
}

// The title a cut record is named by comes from the data: its control
// characters, CP1251's 0x98 (U+0098 once converted) and DEL among them, must
// not reach the terminal, in the classic warning or the new one.
TEST(ConverterE2E, CutRecordWarningQuotesTheTitleWithoutControlCharacters) {
  ConverterSandbox box;
  box.PutEmptyDictionaries();
  std::string catalogue =
      Catalogue(0) + testutil::InputRecord(W("Фильм") + "\x01\x1B[2J\x7F\x98\t" + W("Ё"), "Film",
                                           "S1", "<obz>text</obz>");
  catalogue.resize(catalogue.rfind("<obz>"));
  box.PutAppFile("list-all.xml", catalogue);
  const struct {
    std::vector<std::string> args;
    // Chooses the stream to compare: the classic run mixes the warning with its banner on standard
    // output, the run with options keeps it on standard error and ends it with LF alone.
    bool classic;
    std::string line;  // UTF-8, on standard output (classic) or standard error
  } cases[] = {
      {{},
       true,
       "Внимание: list-all.xml обрывается внутри записи 1 \"Фильм??[2J???Ё\", недостающие строки: "
       "<obz>, 5-я, 6-я (закрывающая); они взяты пустыми\r\n"},
      {{"-q", "-o", "films.vlf", box.AppDir() + "/list-all.xml"},
       false,
       "veskxml2vlf: " + box.AppDir() + "/list-all.xml: warning: the list ends inside record 1 "
       "\"Фильм??[2J???Ё\"; missing lines: <obz>, 5th, 6th (closing); taken as empty\n"},
  };
  for (const auto& c : cases) {
    const auto run = box.RunConverter(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    if (c.classic) EXPECT_EQ(run.out, Lines({kBanner}) + c.line + Lines({kSaving}));
    else EXPECT_EQ(run.err, c.line);
  }
}

TEST(ConverterE2E, UnwritableTargetIsReportedAndEarlierFileKept) {
  ConverterSandbox box;
  box.PutEmptyDictionaries();
  box.PutAppFile("list-all.xml", Catalogue(2));
  testutil::MakeDir(box.WorkDir() + "/vesk.vlf");  // the target name is taken by a folder
  const auto run = box.RunConverter();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, Lines({kBanner, kSaving, "Exception FileCreateError in module veskxml2vlf.",
                            "Cannot create file vesk.vlf"}));
  // Only the folder remains, so no temporary file was left beside it.
  EXPECT_EQ(testutil::ListDir(box.WorkDir()), std::vector<std::string>{"vesk.vlf"});
}

TEST(ConverterE2E, UnreadableInputListIsAnError) {
  ConverterSandbox box;
  box.PutEmptyDictionaries();
  box.PutAppFile("list-all.xml", Catalogue(2));
  box.UseTestUser();  // root would read any file
  // The file still exists but cannot be opened, so the expected report is an open error and not
  // the "не найден" line.
  chmod((box.AppDir() + "/list-all.xml").c_str(), 0);
  const auto run = box.RunConverter();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("Exception FileOpenError in module veskxml2vlf."), std::string::npos);
}

TEST(ConverterE2E, SampleCatalogueConverts) {
  ConverterSandbox box;
  for (const char* name : {"options.ini", "list-all.xml"})
    box.PutAppFile(name, ReadFile(testutil::SourceDir() + "/samples/" + name));
  box.PutSampleDictionaries();
  const auto run = box.RunConverter();
  ASSERT_EQ(run.exit_code, 0) << run.out;
  TFilmListSerialiazerV2_1 reader;
  auto lists = reader.Load(box.WorkDir() + "/vesk.vlf");
  const TVTList& list = *lists->GetList(0);
  int rows = 0, music = 0;
  ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t) {
    ++rows;
    music += row.Cells[17] == "Music";
  });
  // Counts rows at every level, children included, so it exceeds the number of top-level rows.
  EXPECT_EQ(rows, 34);
  EXPECT_EQ(music, 3);
  // "Война и мир" spans three discs: one head with two children.
  const TvtRow* war = list.GetRow(1);
  EXPECT_EQ(war->Cells[1], W("Война и мир"));
  // The first disc is the head itself, so three discs leave two children, and Child(1) is the
  // third disc.
  EXPECT_EQ(war->ChildCount(), 2);
  EXPECT_EQ(war->Child(1)->Cells[10], "DVD-5");
}

}  // namespace
}  // namespace converter_converter_e2e
